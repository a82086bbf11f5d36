/*
 * Supports the vector command tests with a seeded database, command runners and reproducible input
 * records. The two command runners share call_raw but expect opposite outcomes: a surprise is
 * recorded as a test failure and a marker value is returned, so the test carries on to its next
 * check. The file helpers look at the vectors folder directly, which lets a test compare what a
 * command answered with what it left on disk.
 */
#pragma once
// A throw-away library with an initialised database and the command table,
// for the vector command tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "support/command_db.hpp"

namespace vector_test {

using Json = nlohmann::json;

class VectorLibrary : public testing_support::CommandDb {
 protected:
  VectorLibrary() : CommandDb("zinth-vector-", &core::AppState::library_dir) {}

  void add_book(const std::string& id) {
    auto st = conn_.prepare(
        "INSERT INTO books (id, title, format, rel_path, size, created_at, updated_at) "
        "VALUES (?1, 'T', 'epub', 'books/x', 0, 1, 1)");
    ASSERT_TRUE(st);
    st->bind(1, id);
    ASSERT_TRUE(st->run());
  }

  Json call(const std::string& name, const Json& args) {
    auto r = call_raw(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? Json::parse(*r) : Json("<error>");
  }
  std::string error_of(const std::string& name, const Json& args) {
    auto r = call_raw(name, args);
    EXPECT_FALSE(r) << name << " unexpectedly answered " << *r;
    return r ? std::string("<ok>") : r.error();
  }

  // One text cell of a one-row query.
  std::string scalar(const std::string& sql) {
    auto st = conn_.prepare(sql);
    if (!st) return "<" + st.error() + ">";
    auto row = st->step();
    if (!row || !*row) return "<no row>";
    return st->is_null(0) ? "NULL" : st->get_text(0);
  }

  std::filesystem::path vdir() const { return ctx_.state.vectors_dir; }
  size_t files_in_vectors() const {
    // A directory_iterator throws on a missing folder, so a folder not yet created counts as empty
    // here.
    if (!std::filesystem::exists(vdir())) return 0;
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(vdir()), std::filesystem::directory_iterator()));
  }
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

};

// A chunk record whose vector is drawn from `seed`.
inline Json chunk(const std::string& text, int dim, int seed, const Json& chapter = nullptr) {
  // The same seed yields the same vector on each call, so a test can rebuild a chunk's input.
  std::mt19937 rng(static_cast<unsigned>(seed) * 7919u + 1u);
  std::uniform_int_distribution<int> d(-100, 100);
  Json v = Json::array();
  // Multiples of 1/64 between -1.5625 and 1.5625 are exact in a 32-bit float, so storing them as
  // floats loses nothing.
  for (int i = 0; i < dim; ++i) v.push_back(d(rng) / 64.0);
  Json c = {{"text", text}, {"textHash", "h-" + text}, {"vector", v}};
  if (!chapter.is_null()) c["chapterKey"] = chapter;
  return c;
}

}  // namespace vector_test
