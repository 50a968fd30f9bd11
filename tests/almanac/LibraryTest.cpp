// The shared library as a plug-in reaches it: loaded with dlopen from beside the program,
// exactly three exports, every operation once, every reply freed.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/LibraryPaths.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The names are compared as a set for equality, so an extra exported symbol fails the test just as
// a missing one does. A new helper in the library must therefore stay hidden from the dynamic
// symbol table.
TEST(AlmanacLibrary, BuiltBesideTheProgramWithThreeExports) {
  EXPECT_EQ(fs::path(::drelk::test::AlmanacLibraryPath()).parent_path(), fs::path(DRELK_BINARY).parent_path());
  drelk::test::ProgramResult r = drelk::test::RunProgram({"/usr/bin/nm", "-D", "--defined-only", ::drelk::test::AlmanacLibraryPath()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, kind, name;
    // A line of nm output counts when it has an address, a kind and a name; blank or shorter lines
    // are skipped.
    if (fields >> address >> kind >> name) names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"almanac_calendar_call", "almanac_calendar_free", "almanac_calendar_version"}))
      << r.out;
}

TEST(AlmanacLibrary, EveryOperationThroughDlopen) {
  // RTLD_NOW resolves undefined symbols at load time, so an unresolved dependency fails here and
  // not at some later call. RTLD_LOCAL keeps the names out of the global scope, which leaves dlsym
  // on this handle as the way to reach them.
  void* library = dlopen(::drelk::test::AlmanacLibraryPath(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Version = const char* (*)();
  using Call = char* (*)(const char*, const char*);
  using Free = void (*)(char*);
  auto version = reinterpret_cast<Version>(dlsym(library, "almanac_calendar_version"));
  auto call = reinterpret_cast<Call>(dlsym(library, "almanac_calendar_call"));
  auto release = reinterpret_cast<Free>(dlsym(library, "almanac_calendar_free"));
  ASSERT_TRUE(version && call && release);
  EXPECT_STREQ(version(), "almanac-research calendar 1");

  const std::string moment = R"("year":2024,"month":2,"day":4,"hour":16,"minute":30,"offset":480,"has_time":true)";
  const std::pair<const char*, std::string> operations[] = {
      {"saju", "{" + moment + R"(,"sex":0})"},
      {"compute", "{" + moment + R"(,"solar":true,"late_zi":false,"longitude":116.4})"},
      {"month", R"({"year":2024,"month":2,"offset":480})"},
      {"pillar", R"({"stem":3,"branch":4,"master":6})"},
      {"relations", R"({"pillars":[{"stem":0,"branch":5},{"stem":5,"branch":8}]})"},
      {"table_term", R"({"year":2000,"month":6})"},
      {"days", R"({"year":1900,"month":2})"},
      {"jdn", R"({"year":2100,"month":12,"day":31})"},
      {"calendar", R"({"jd":2460345.5})"},
      {"lunar_to_solar", R"({"year":2023,"month":2,"day":1,"leap":true})"},
      {"lunar", R"({"jdn":2460351})"},
      {"year_index", R"({"year":2024})"},
      {"day_index", R"({"jdn":2460351})"},
  };
  for (const auto& [operation, parameters] : operations) {
    char* reply = call(operation, parameters.c_str());
    ASSERT_NE(reply, nullptr) << operation;
    nlohmann::json value = nlohmann::json::parse(reply);
    // A missing "ok" key reads as null on this non-const object and fails the comparison; it does
    // not throw.
    EXPECT_EQ(value["ok"], true) << operation << " " << reply;
    EXPECT_TRUE(value.contains("result")) << operation;
    // The parsed value holds its own copy of the text, but the messages above still print the raw
    // reply, so the release comes last.
    release(reply);
  }
  char* failure = call("nothing", "{}");
  ASSERT_NE(failure, nullptr);
  // The whole text is compared, so key order and spacing are part of what is pinned, not just the
  // error code.
  EXPECT_STREQ(failure, R"({"error":{"code":"invalid_argument","message":"Unknown calendar operation"},"ok":false})");
  release(failure);
  char* missing = call(nullptr, nullptr);
  ASSERT_NE(missing, nullptr);
  release(missing);
  release(nullptr);
  // The three function pointers point into the library, so it is closed after the last call
  // through them.
  EXPECT_EQ(dlclose(library), 0);
}

}  // namespace
