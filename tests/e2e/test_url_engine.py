"""The shell's URL parser against the web view's own, case by case.

The shell decides what its window loads and which pages may call it from
addresses it parses itself, so its parser must read every address as the
engine does. Each case of url_engine_corpus.txt runs through `new URL(input,
base)` in a real web view (url_engine_probe) and through the shell's parser
(url_components); every component the URL API reports must agree, except for
the few deviations below, where the engine itself departs from the URL Standard and
the shell follows the standard.
"""

import json
import os
import re
import subprocess
import sys
import unittest

import harness

CORPUS = os.path.join(harness.E2E_DIR, "url_engine_corpus.txt")

SPECIAL_SCHEMES = ("http:", "https:", "ws:", "wss:", "ftp:", "file:")
# The origin of a file URL: the shell's, then the engine's (see file_origin).
FILE_ORIGINS = ("null", "file://")


def only_differs_in(ours, engine, names):
    """Whether both parsed the input and every component outside names agrees."""
    if "failure" in ours or "failure" in engine:
        return False
    return all(ours[name] == engine[name] for name in engine if name not in names)


def file_origin(case, ours, engine):
    # The standard leaves the origin of a file URL to the implementation and
    # advises an opaque one ("null") when in doubt, which the shell gives; the
    # engine's URL API names one origin "file://" for every file URL (and for a
    # blob URL made from one).
    return only_differs_in(ours, engine, {"origin"}) and (ours["origin"], engine["origin"]) == FILE_ORIGINS


def file_drive_letter(case, ours, engine):
    # The standard turns a Windows drive letter written "C|" into "C:" as the
    # first segment of any file URL's path, after a host too ("file://h/C|/"),
    # and keeps a drive letter when a reference is resolved against a path that
    # is only that letter ("x" against "file:///C:"). The engine keeps "C|"
    # after a host and drops the lone letter.
    if not only_differs_in(ours, engine, {"href", "pathname", "origin"}) or ours["protocol"] != "file:":
        return False
    mine, theirs = ours["pathname"], engine["pathname"]
    letter = re.match(r"^/[A-Za-z]:", mine)
    return (letter is not None and theirs in (mine[:2] + "|" + mine[3:], mine[3:] or "/") and
            engine["href"] == ours["href"].replace(mine, theirs, 1) and
            (ours["origin"], engine["origin"]) == FILE_ORIGINS)


def pathname_dot_prefix(case, ours, engine):
    # For a URL without a host whose path starts with a segment beginning with
    # ".", such as "sc:/.x", the engine's pathname getter drops the leading
    # "/." as if it were the marker the serialiser writes before a path that
    # starts with "//"; href is right, and the standard's pathname keeps "/.x".
    return (only_differs_in(ours, engine, {"pathname"}) and ours["host"] == "" and
            ours["pathname"] == "/." + engine["pathname"] and not engine["pathname"].startswith("/"))


def ipv6_trailing_colon(case, ours, engine):
    # The standard's IPv6 parser refuses an address that ends in a single ":"
    # after its "::" ("[1::2:]"); the engine drops the colon and accepts it.
    return (ours.get("kind") == "invalid IPv6 address" and "failure" not in engine and
            re.search(r"\[[^\]]*::[^\]]*[^:]:\]", case[0]) is not None)


def non_special_backslash(case, ours, engine):
    # In a URL of a non-special scheme a backslash is an ordinary path
    # character. The engine reads it as "/" in two places: at the start of a
    # relative reference (or just after its first "/") against a non-special
    # base ("\x" against sc://h/a/b), and after a dot segment ("sc://h/a/.\b",
    # "..\", "%2e\"), which it then removes.
    input_, base = case
    if "failure" in ours or ours["protocol"] in SPECIAL_SCHEMES:
        return False
    leading = (base is not None and re.match(r"^[\x00-\x20]*/?\\", input_) is not None and
               ours["protocol"] == base.split(":", 1)[0].lower() + ":")
    after_dot = (only_differs_in(ours, engine, {"href", "pathname"}) and
                 re.search(r"(^|[/\\])(\.|%2e){1,2}\\", input_, re.IGNORECASE) is not None)
    return leading or after_dot


def non_special_userinfo_empty_path(case, ours, engine):
    # A non-special URL with credentials and nothing between its host and a
    # "?" or "#" ("sc://u@h#f") has an empty path; the engine gives it "/".
    return (only_differs_in(ours, engine, {"href", "pathname"}) and ours["protocol"] not in SPECIAL_SCHEMES and
            "@" in case[0] and (ours["pathname"], engine["pathname"]) == ("", "/"))


# The engine's known departures from the URL Standard, where the shell follows
# the standard. Every difference the corpus shows must be one of these, and
# each must still show up at least once, so that the table shrinks when the
# engine is fixed.
KNOWN_ENGINE_DEVIATIONS = [file_origin, file_drive_letter, pathname_dot_prefix, ipv6_trailing_colon,
                           non_special_backslash, non_special_userinfo_empty_path]


def known_deviation(case, ours, engine):
    """The first deviation of the table that explains the difference, or None."""
    return next((rule for rule in KNOWN_ENGINE_DEVIATIONS if rule(case, ours, engine)), None)


def load_corpus():
    """[(input, base or None)] from the corpus file, in file order."""
    cases = []
    with open(CORPUS, encoding="utf-8") as corpus:
        for number, line in enumerate(corpus, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            case = json.loads(line)
            if not isinstance(case, list) or len(case) not in (1, 2):
                raise AssertionError(f"{CORPUS}:{number}: not [input] or [input, base]: {line}")
            cases.append((case[0], case[1] if len(case) == 2 else None))
    return cases


def outcome(result):
    """What is compared: every component, or only that the input was refused."""
    return "failure" if "failure" in result else result


def describe(case, ours, engine):
    lines = [f"input {case[0]!r}" + (f" base {case[1]!r}" if case[1] is not None else "")]
    if outcome(ours) == "failure" or outcome(engine) == "failure":
        lines.append(f"  shell:  {json.dumps(ours, ensure_ascii=False)}")
        lines.append(f"  engine: {json.dumps(engine, ensure_ascii=False)}")
    else:
        for name in engine:
            if ours.get(name) != engine[name]:
                lines.append(f"  {name}: shell {ours.get(name)!r}, engine {engine[name]!r}")
    return "\n".join(lines)


class EngineAgreement(harness.EnvironmentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.probe = harness.binary("VELKO_URL_ENGINE_PROBE")
        cls.components = harness.binary("VELKO_URL_COMPONENTS")
        super().setUpClass()
        try:
            cls.run_both_parsers()
        except BaseException:
            # tearDownClass does not run when setUpClass fails.
            cls.env.stop()
            raise

    @classmethod
    def run_both_parsers(cls):
        cls.cases = load_corpus()
        cases_file = os.path.join(cls.env.root, "url-cases.json")
        with open(cases_file, "w", encoding="utf-8") as out:
            json.dump([[i, b] for i, b in cls.cases], out)
        ours = subprocess.run([cls.components, cases_file], capture_output=True, text=True, timeout=60)
        if ours.returncode != 0:
            raise harness.HarnessError(f"url_components failed ({ours.returncode}): {ours.stderr[-2000:]}")
        cls.ours = json.loads(ours.stdout)
        probe = cls.env.launch([cls.probe, cases_file])
        status = probe.wait(150)
        if status != 0:
            raise harness.HarnessError(f"url_engine_probe failed ({status}): {probe.stderr()[-2000:]}")
        cls.engine = json.loads(probe.stdout())
        cls.differences = {case: (mine, theirs) for case, mine, theirs in zip(cls.cases, cls.ours, cls.engine)
                           if outcome(mine) != outcome(theirs)}
        cls.explained = {case: known_deviation(case, *found) for case, found in cls.differences.items()}
        agreeing = len(cls.cases) - len(cls.differences)
        counts = ", ".join(f"{rule.__name__} {list(cls.explained.values()).count(rule)}"
                           for rule in KNOWN_ENGINE_DEVIATIONS)
        harness.log(f"URL corpus: {agreeing} of {len(cls.cases)} cases agree with the engine in every component; "
                    f"the others are known engine deviations ({counts}) or unexplained")

    def test_both_parsers_answered_every_case(self):
        self.assertEqual(len(self.ours), len(self.cases))
        self.assertEqual(len(self.engine), len(self.cases))
        # A probe whose every call threw, or a parser that refused everything,
        # would agree on nothing and prove nothing.
        for results in (self.ours, self.engine):
            refused = sum(outcome(r) == "failure" for r in results)
            self.assertGreater(refused, len(self.cases) // 10)
            self.assertLess(refused, len(self.cases) // 2)

    def test_shell_parser_reads_every_corpus_address_as_the_engine_does(self):
        unexplained = [describe(case, *found) for case, found in self.differences.items()
                       if self.explained[case] is None]
        self.assertEqual(unexplained, [], f"{len(unexplained)} cases differ from the engine:\n" +
                         "\n".join(unexplained))

    def test_each_known_engine_deviation_still_occurs(self):
        seen = set(self.explained.values())
        stale = [rule.__name__ for rule in KNOWN_ENGINE_DEVIATIONS if rule not in seen]
        self.assertEqual(stale, [], "the engine now agrees: drop these from KNOWN_ENGINE_DEVIATIONS")


if __name__ == "__main__":
    harness.enter_namespaces()
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
