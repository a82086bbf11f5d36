#pragma once
// Runs a piece of work in a child process that is killed when it overruns
// its time budget: work on outside data that may not end in any useful time
// (drawing a hostile page) can then really be stopped.
#include <chrono>
#include <functional>
#include <string>

#include "core/result.hpp"

namespace library {

// Forks, runs `work` in the child and answers its result text, or its error.
// Past `budget` the child is killed and the error is "timed out". The child
// ends with _exit: it runs no destructors of the parent's objects. Callers
// hold whatever lock keeps other threads out of the libraries `work` uses
// while the fork happens; `on_forked` runs in the parent right after it, once
// the parent no longer holds the child's end of the answer pipe.
core::Result<std::string> run_in_child(std::chrono::milliseconds budget,
                                       const std::function<core::Result<std::string>()>& work,
                                       const std::function<void()>& on_forked = {});

}  // namespace library
