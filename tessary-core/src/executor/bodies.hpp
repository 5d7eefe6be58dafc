/*
 * Declares command handlers of one shared shape: the parsed command line, the command's own
 * arguments and a mutable execution context go in, and one finished output comes back. The context
 * carries state between steps, such as the directories and the server client that login replaces
 * and logout drops. Failures travel in the returned output with an exit code, so a caller has no
 * second error path to handle.
 */
#pragma once
// The bodies of the 29 commands, one per command, called only by `run` for their own command.
// Each answers one CommandOutput; none throws. The file that defines each is named beside it.
#include "executor/executor.hpp"

namespace tessary::executor {

using commands::Cli;

// account.cpp
CommandOutput login(const Cli& cli, const commands::Login& args, ExecContext& ctx);
// Succeeds even when nobody was logged in or the server could not be reached; only a failure to
// read or clear the local session is an error.
CommandOutput logout(const Cli& cli, const commands::Logout& args, ExecContext& ctx);
// trust.cpp
CommandOutput trust(const Cli& cli, const commands::Trust& args, ExecContext& ctx);
CommandOutput forget(const Cli& cli, const commands::Forget& args, ExecContext& ctx);
// local.cpp
CommandOutput trust_policy(const Cli& cli, const commands::TrustPolicy& args, ExecContext& ctx);
CommandOutput whoami(const Cli& cli, const commands::Whoami& args, ExecContext& ctx);
// projects.cpp
CommandOutput projects(const Cli& cli, const commands::Projects& args, ExecContext& ctx);
CommandOutput link(const Cli& cli, const commands::Link& args, ExecContext& ctx);
CommandOutput use_project(const Cli& cli, const commands::Use& args, ExecContext& ctx);
// status.cpp
CommandOutput status(const Cli& cli, const commands::Status& args, ExecContext& ctx);
CommandOutput locks(const Cli& cli, const commands::Locks& args, ExecContext& ctx);
// checkout.cpp
CommandOutput checkout(const Cli& cli, const commands::Checkout& args, ExecContext& ctx);
// add.cpp
CommandOutput add(const Cli& cli, const commands::Add& args, ExecContext& ctx);
// delete.cpp
CommandOutput delete_files(const Cli& cli, const commands::Delete& args, ExecContext& ctx);
// revert.cpp
CommandOutput revert(const Cli& cli, const commands::Revert& args, ExecContext& ctx);
// submit.cpp
CommandOutput submit(const Cli& cli, const commands::Submit& args, ExecContext& ctx);
// pull.cpp
CommandOutput pull(const Cli& cli, const commands::Pull& args, ExecContext& ctx);
// rollback.cpp
CommandOutput rollback(const Cli& cli, const commands::Rollback& args, ExecContext& ctx);
// unlock.cpp
CommandOutput unlock(const Cli& cli, const commands::Unlock& args, ExecContext& ctx);
// admin_projects.cpp
CommandOutput addproject(const Cli& cli, const commands::Addproject& args, ExecContext& ctx);
CommandOutput backups(const Cli& cli, const commands::Backups& args, ExecContext& ctx);
CommandOutput backupproject(const Cli& cli, const commands::Backupproject& args, ExecContext& ctx);
// Refuses without the force flag before contacting the server.
CommandOutput delproject(const Cli& cli, const commands::Delproject& args, ExecContext& ctx);
// admin_users.cpp
CommandOutput adduser(const Cli& cli, const commands::Adduser& args, ExecContext& ctx);
CommandOutput deluser(const Cli& cli, const commands::Deluser& args, ExecContext& ctx);
// For the user's own account it also needs the current password from the environment.
CommandOutput password(const Cli& cli, const commands::Password& args, ExecContext& ctx);
CommandOutput setrole(const Cli& cli, const commands::Setrole& args, ExecContext& ctx);
CommandOutput assignmember(const Cli& cli, const commands::Assignmember& args, ExecContext& ctx);
// Resolves the project first, then sends its id and the handle to the server.
CommandOutput removemember(const Cli& cli, const commands::Removemember& args, ExecContext& ctx);

}  // namespace tessary::executor
