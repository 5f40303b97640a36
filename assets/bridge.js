// Desktop bridge script; replaced by the speech bridge.
