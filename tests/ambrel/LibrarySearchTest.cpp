// Where the bridge looks for the core library, in which order, and what a failure says.
#include "BuildPaths.h"
#include "bridge/CoreLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>

using platform::bridge::CoreLibrary;
using platform::bridge::LibraryError;
using platform::bridge::LibrarySearch;

namespace {

// Root of the built test libraries, with one subfolder for each scenario. The libraries under ok,
// builder and byname answer with the marks 1, 4 and 5, which is how the table below tells which
// one opened.
const QString kSearchRoot = testpaths::path(TESTCORE_ROOT);

// Looks the symbol up through the handle that was opened, so the answer comes from that library. A
// library without the symbol gives -1, which stays distinct from the 0 that stands for a failed
// search.
int markOf(const CoreLibrary &lib) {
  auto mark = reinterpret_cast<int32_t (*)()>(dlsym(lib.handle(), "testcore_mark"));
  return mark ? mark() : -1;
}

struct SearchCase {
  const char *name;
  // A function rather than a ready value, so that each row picks the empty or the garbage folder
  // when the loop runs it.
  std::function<LibrarySearch(const QString &emptyDir, const QString &garbageDir)> search;
  int mark;                     // which library opened; 0: the search fails
  std::vector<std::string> say; // in the description, or in the error
};

TEST(LibrarySearch, OrderAndFailures) {
  QTemporaryDir empty, garbage;
  ASSERT_TRUE(empty.isValid() && garbage.isValid());
  {
    // The inner block closes the file before any search runs, so the loader meets the full text
    // and not an empty file.
    QFile f(garbage.filePath("libambrel_core.so"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a library");
  }
  const QString builder = kSearchRoot + "/builder/libambrel_builder.so";
  const QString byName = kSearchRoot + "/byname/libambrel_core.so";
  const QString missing = QStringLiteral("libambrel_missing_for_tests.so");
  auto names = [](QString dir, QString b, QString c) {
    LibrarySearch s;
    s.candidateDir = std::move(dir);
    s.builderName = std::move(b);
    s.coreName = std::move(c);
    return s;
  };
  const std::vector<SearchCase> cases = {
      {"the candidate folder comes first",
       [&](const QString &, const QString &) { return names(kSearchRoot + "/ok", builder, byName); },
       1,
       {"opened \"" + (kSearchRoot + "/ok/libambrel_core.so").toStdString() + "\""}},
      {"a candidate that does not open ends the search",
       [&](const QString &, const QString &g) { return names(g, builder, byName); },
       0,
       {"libambrel_core.so"}},
      {"then the builder library by name",
       [&](const QString &e, const QString &) { return names(e, builder, byName); },
       4,
       {"by name", "does not exist"}},
      {"then the core library by name",
       [&](const QString &e, const QString &) { return names(e, missing, byName); },
       5,
       {"does not exist", missing.toStdString() + "\" did not open"}},
      {"nothing opens: the loader's error for the last name",
       [&](const QString &e, const QString &) { return names(e, missing, "libambrel_core_missing_too.so"); },
       0,
       {"libambrel_core_missing_too.so"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const LibrarySearch s = c.search(empty.path(), garbage.path());
    std::string text;
    // Stays 0 when open() throws, which is the value the failing rows expect. The text then comes
    // from the exception instead of the description, and the same substring check serves both
    // outcomes.
    int mark = 0;
    try {
      auto lib = CoreLibrary::open(s);
      mark = markOf(*lib);
      text = lib->description();
    } catch (const LibraryError &e) {
      text = e.what();
    }
    EXPECT_EQ(mark, c.mark) << text;
    for (const auto &part : c.say)
      EXPECT_NE(text.find(part), std::string::npos) << "'" << part << "' missing from: " << text;
  }
}

TEST(LibrarySearch, CandidateFolderFromTheEnvironment) {
  // The variable belongs to the whole process, so the value is kept and put back for the tests
  // that run afterwards.
  const QByteArray saved = qgetenv("AMBREL_CORE_DIR");
  qputenv("AMBREL_CORE_DIR", "/some/where");
  EXPECT_EQ(LibrarySearch::defaultCandidateDir(), "/some/where");
  qunsetenv("AMBREL_CORE_DIR");
  // Without the variable the default is build/core below the current working directory, so the
  // result depends on where the process was started.
  EXPECT_EQ(LibrarySearch::defaultCandidateDir(), QDir::current().filePath("build/core"));
  if (!saved.isEmpty())
    qputenv("AMBREL_CORE_DIR", saved);
}

TEST(LibrarySearch, BindNamesAMissingEntryPoint) {
  LibrarySearch s;
  // This library opens without trouble; the missing symbol shows only when bind() resolves the
  // entry points. That is why open() stands outside the try block.
  s.candidateDir = kSearchRoot + "/noshutdown";
  auto lib = CoreLibrary::open(s);
  try {
    lib->bind();
    ADD_FAILURE();
  } catch (const LibraryError &e) {
    EXPECT_NE(std::string(e.what()).find("\"ambrel_shutdown\""), std::string::npos);
    // The message also has to carry the library's description, so that a reader can tell which
    // file lacks the entry point.
    EXPECT_NE(std::string(e.what()).find(lib->description()), std::string::npos);
  }
}

} // namespace
