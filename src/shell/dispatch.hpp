// The program's command handler: the eight host commands the page reaches by name. The shell
// calls it for every page message whose name is not one of its own "plugin:" calls.
#pragma once

#include <string>
#include <string_view>

#include "webshell/command_message.hpp"

namespace tolvasse {

// Matches the name byte for byte against the eight host commands. For one of them: reads the
// arguments, runs the command on this thread and sends exactly one reply (even when the
// command throws), then returns true. For any other name: sends nothing, wipes the texts the
// message carries and returns false; the shell then rejects the call with "Command {} not
// found". Either way no argument text is left in the message unwiped.
bool dispatch_command(webshell::CommandMessage& message);

// The eight names the page reaches: the four space-file commands, the two secret commands,
// then the start-up and log calls.
inline constexpr std::string_view kHostCommandNames[] = {
    "save_vault",     "load_vault",     "check_vault_exists", "export_shared_file",
    "encrypt_secret", "decrypt_secret", "frontend_is_ready",  "log_to_vorn"};

// Test-only: a hook run right before each command function, with the command's name, so tests
// can make a command end by an exception. The program never sets it. Null clears it.
using DispatchFaultHook = void (*)(std::string_view command);
void set_dispatch_fault_for_testing(DispatchFaultHook hook) noexcept;

// The dispatcher's refusal texts, kept in one place.

// "invalid args `{}` for command `{}`: {}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause);
// "command {} missing required key {}"
std::string missing_key_cause(std::string_view command, std::string_view key);
// "invalid type: {}, expected a string" with the JSON type of the value sent
std::string wrong_type_cause(std::string_view json_type);
// "invalid value: a text that is not valid Unicode, expected a string": a page string with a
// lone UTF-16 surrogate, refused before the command runs
std::string not_unicode_cause();
// "command {} expected a value for key {} but the IPC call used a bytes payload"
std::string bytes_payload_cause(std::string_view command, std::string_view key);
// "Command {} failed unexpectedly: {}": a command that ended by an exception, not by its
// own failure text
std::string unexpected_failure_text(std::string_view command, std::string_view what);

}  // namespace tolvasse
