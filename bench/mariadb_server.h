// A MariaDB peer on a private server of the benchmark's own, reached through the client in a
// source file of its own: the client's header and the engine's both name enum_field_types.
#pragma once

#include <functional>
#include <string>

namespace ovbench {

// Starts a server under dir (its data made anew), makes the empty database and connects to it
// as the administrator over the server's socket. Every call ends the program on a failure,
// stopping the server first; program names the benchmark in the message.
void MariaStart(char const* program, std::string const& dir, char const* database);
void MariaRun(std::string const& sql);
// Runs one statement and hands every row's columns and their lengths.
void MariaQuery(std::string const& sql, std::function<void(char** row, unsigned long* lengths)> const& each);
void MariaStop();

}  // namespace ovbench
