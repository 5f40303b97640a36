#pragma once
// The message the web-process module sends the shell when a document first
// gives an editable field the focus or starts an edit: "velko-editing", with
// no parameters and no reply. The shell turns the spell checker on then, so
// that its dictionaries are loaded only by a window somebody types into. A
// page can send it only by focusing a field, which is what it means.

namespace velko::extension_messages {

inline constexpr const char* kEditing = "velko-editing";

}  // namespace velko::extension_messages
