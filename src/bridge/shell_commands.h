#pragma once
// The shipped program's dispatch: the command table over the real bodies,
// with the one speech engine and the launcher of every child.

#include "bridge/command_table.h"
#include "runtime/process.h"

namespace velko {

/// The dispatch function of the shipped program: the shell's command list over its modules'
/// bodies, whose children are started by `launcher`, which must outlive it.
CommandDispatch make_shell_dispatch(ProcessLauncher& launcher);

}  // namespace velko
