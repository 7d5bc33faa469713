// A stored text in parts: part i holds the text's bytes from i * kPartBytes on, kPartBytes of
// them (the last part fewer), in the file "<g>-<i>" of the parts' folder, written once by the
// whole write of generation g and never changed. A later whole write keeps the parts whose
// bytes it still has and writes new ones for the rest. The journal's header names the parts
// by `"parts":[[name,bytes],...],"size":S`.
#pragma once

#include "MappedText.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmark::textparts {

// A multiple of the page size, so that the parts map side by side into one range.
constexpr size_t kPartBytes = 256 * 1024;

struct Part {
  std::string name;
  size_t size = 0;
};

// The head of a journal's header that names parts.
inline constexpr std::string_view kHead = "{\"journal\":1,\"parts\":";

// `"parts":[[name,bytes],…],"size":S`.
std::string describe(const std::vector<Part> &parts, size_t size);
enum class Named { none, parts, malformed };
// The parts a journal's header names, when it is a journal of parts: each part but the last
// whole, and their sizes adding up to the size it names.
Named parse(const std::string &header, std::vector<Part> &parts);

QString pathOf(const QString &dir, const Part &p);
// Every part is there with its size.
bool allPresent(const QString &dir, const std::vector<Part> &parts);
// The part files in the folder, whoever names them.
QStringList files(const QString &dir);
// Deletes the parts not in keep. A text that maps one keeps its bytes.
void removeOthers(const QString &dir, const std::vector<Part> &keep);
// The parts side by side in one reserved range, each mapped at its offset; read into bytes
// where they cannot be mapped. Throws platform::IoError when a part is missing or of another
// size than named: the text is then torn, not empty.
MappedText map(const QString &dir, const std::vector<Part> &parts, bool populate);

// The parts of a new text: those of `current` whose bytes it still has, and new ones of a
// generation above every part in the folder, so that no name a journal may still name is
// reused. fresh[i]: part i is to be written; written: the bytes of those.
struct Plan {
  std::vector<Part> parts;
  std::vector<bool> fresh;
  size_t written = 0;
};
Plan plan(const QString &dir, std::string_view text, const std::vector<Part> &current);
// Writes and syncs the plan's new parts; afterEach is told how many are written so far.
void writeFresh(const QString &dir, std::string_view text, const Plan &plan,
                const std::function<void(int made)> &afterEach);

} // namespace tallowmark::textparts
