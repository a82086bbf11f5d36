#pragma once
// Runs command calls off the caller's thread: `Runs::Main` bodies answer
// inline, `Runs::Pool` bodies on the blocking pool and `Runs::Async` bodies
// on a pool of their own (a body never runs on the caller's thread unless it
// is marked main). `done` is
// called exactly once, from whichever thread finished the call; the UI shell
// marshals it back to its own thread.
#include <functional>
#include <memory>
#include <string>

#include "commands/table.hpp"

namespace commands {

class Dispatcher {
 public:
  using Done = std::function<void(Reply)>;
  // `max_threads`: cap of the blocking pool; calls beyond it wait their turn.
  Dispatcher(Table table, Context ctx, size_t max_threads = 64);
  ~Dispatcher();  // waits for queued and running calls
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Answers handled (true) or not handled (false: the name is no command;
  // `done` is then not called and the caller refuses with "Command {} not found").
  bool dispatch(const std::string& name, Payload payload, Done done);

  const Table& table() const;
  const Context& context() const;
  // Threads of the blocking pool alive now.
  size_t pool_threads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace commands
