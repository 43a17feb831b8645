// Reading a channel: the line rules, the end of data, file length, and what
// read errors become.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board_paths.h"
#include "channels/ChannelTable.h"
#include "channels/LineScan.h"
#include "fake/FakeDos.h"

namespace queldar::channels {
namespace {

using fake::CallKind;
using fake::FakeDos;
using Lines = std::vector<std::string>;

const std::string& kPath = board::kDirectoryPath;

// How lines are read: each gathered by readLine, or, as the copy of the
// directory file reads, the lines that lie whole in the block passed by
// the scan (passWholeLines, with the kernel given) and taken where they
// lie, the others gathered; with or without an end test before each.
struct Reading {
  bool inPlace = false;
  bool testEndFirst = false;
  ScanKernel kernel = ScanKernel::Portable;
};
std::vector<Reading> everyReading() {
  std::vector<Reading> readings;
  for (const bool testEndFirst : {false, true}) {
    readings.push_back({false, testEndFirst});
    for (const ScanKernel kernel : scanKernels()) readings.push_back({true, testEndFirst, kernel});
  }
  return readings;
}

const char* nameOf(ScanKernel kernel) {
  switch (kernel) {
    case ScanKernel::Portable: return "portable";
    case ScanKernel::Sse2: return "SSE2";
    case ScanKernel::Avx2: return "AVX2";
  }
  return "?";
}

std::string describe(Reading reading) {
  return std::string(reading.inPlace ? std::string("in place, ") + nameOf(reading.kernel)
                                     : "gathered") +
         (reading.testEndFirst ? ", atEnd before each" : "");
}

// The lines read until atEnd says true or reading fails, and that failure.
struct ReadOut {
  Lines lines;
  std::optional<ErrorCode> failure;
  std::size_t inPlace = 0;  // lines taken in place
};

// The lines that lie whole in the channel's block, passed and taken there,
// whatever their length.
Lines takeInPlace(ChannelTable& table, Channel channel, ScanKernel kernel) {
  const std::span<const std::uint8_t> bytes = table.bytesInPlace(channel);
  const PassedLines passed = passWholeLines(kernel, bytes, 0, {0, 0}, kReadBlockSize);
  Lines lines;
  const std::string_view taken(reinterpret_cast<const char*>(bytes.data()), passed.at);
  for (std::size_t from = 0; from < taken.size();) {
    const std::size_t end = taken.find(kLineEnd, from);
    lines.emplace_back(taken.substr(from, end - from));
    from = end + kLineEnd.size();
  }
  EXPECT_EQ(lines.size(), passed.lines);
  table.takeInPlace(channel, passed.at);
  return lines;
}

ReadOut readAll(ChannelTable& table, Channel channel, Reading reading) {
  ReadOut out;
  while (out.lines.size() <= 100000) {
    if (reading.testEndFirst) {
      auto end = table.atEnd(channel);
      if (!end) out.failure = end.error();
      if (!end || *end) break;
    }
    if (reading.inPlace) {
      if (const Lines lines = takeInPlace(table, channel, reading.kernel); !lines.empty()) {
        out.lines.insert(out.lines.end(), lines.begin(), lines.end());
        out.inPlace += lines.size();
        continue;
      }
    }
    auto line = table.readLine(channel);
    if (line) out.lines.push_back(*line);
    if (!line) {
      out.failure = line.error();
      break;
    }
  }
  return out;
}

// Every line readLine gives, with or without an end test before each, up
// to the end of the data.
Lines readToEnd(ChannelTable& table, Channel channel, bool testEndFirst) {
  const ReadOut out = readAll(table, channel, Reading{false, testEndFirst});
  if (testEndFirst)
    EXPECT_EQ(out.failure, std::nullopt);
  else
    EXPECT_EQ(out.failure, ErrorCode::InputPastEndOfFile);
  return out.lines;
}

class ChannelReading : public testing::Test {
 protected:
  ChannelReading() { dos.setCurrentDirectory('C', "BBS"); }

  // Opens the bytes as a file on channel 1.
  void openWith(const std::string& bytes) {
    dos.addFile(kPath, bytes);
    ASSERT_TRUE(table.openChannel("FILES.DIR", 1, OpenMode::Input));
  }

  FakeDos dos;
  ChannelTable table{dos};
};

// A DOS of its own holding the bytes as a file, open on channel 1.
struct CaseFile {
  explicit CaseFile(const std::string& bytes) {
    dos.addFile(kPath, bytes);
    opened = table.openChannel(kPath, 1, OpenMode::Input).has_value();
  }
  FakeDos dos;
  ChannelTable table{dos};
  bool opened = false;
};

struct LineCase {
  const char* what;
  std::string bytes;
  Lines lines;
};

// Lines of every length up to 22, a few with a tab, ended by CR LF or a
// lone CR, over three times 512 bytes: in the cases by a block edge, a line
// end falls at every place of the block's last bytes and the next's first.
LineCase lineEndsEverywhere() {
  LineCase c{"line ends at every place", "", {}};
  for (int n = 0; c.bytes.size() < 3 * 512; ++n) {
    std::string line(static_cast<std::size_t>(n % 23), static_cast<char>('a' + n % 26));
    if (n % 7 == 6) line[line.size() / 2] = '\t';
    c.bytes += line + (n % 3 == 0 ? "\r" : "\r\n");
    c.lines.push_back(line);
  }
  return c;
}

// CR LF lines that lie whole, of 64 bytes with their ends, so that a scan
// that goes on from line to line meets each at the edge of the 64 bytes it
// looks at at once; then, one byte on, with its LF first past that edge. A
// tab in every third.
LineCase linesAtTheEdges() {
  LineCase c{"CR LF lines of 64 bytes, at the edges and one byte on", "", {}};
  auto add = [&c](std::size_t length) {
    std::string line(length, static_cast<char>('a' + c.lines.size() % 26));
    if (c.lines.size() % 3 == 2) line[c.lines.size() % length] = '\t';
    c.bytes += line + "\r\n";
    c.lines.push_back(line);
  };
  for (int i = 0; i < 16; ++i) add(62);
  add(63);
  for (int i = 0; i < 16; ++i) add(62);
  return c;
}

// Lines of 1,000 bytes with their ends, as many as fill `size` bytes, then
// the case.
LineCase afterFiller(LineCase c, std::size_t size) {
  std::string filler;
  Lines lines;
  while (filler.size() < size) {
    lines.emplace_back(std::min<std::size_t>(1000, size - filler.size()) - 2, 'f');
    filler += lines.back() + "\r\n";
  }
  c.bytes = filler + c.bytes;
  c.lines.insert(c.lines.begin(), lines.begin(), lines.end());
  return c;
}

// The filler lines fill a read block but for its last 512 bytes, so that a
// case's 513th byte is the first of the next block.
constexpr std::size_t kFillerBytes = kReadBlockSize - 512;
constexpr std::size_t kFillerLines = (kFillerBytes + 999) / 1000;

LineCase byTheBlockEdge(LineCase c) { return afterFiller(std::move(c), kFillerBytes); }

// Each byte that stops a run of kept bytes at every place inside a line of
// 130 bytes, so that it falls at every place of the 64 bytes the stops are
// looked for in at once, and in the bytes after them.
std::vector<LineCase> stopsEverywhere() {
  std::vector<LineCase> cases;
  for (std::size_t at = 1; at < 129; ++at) {
    const std::string before(at, 'x'), after(129 - at, 'x');
    cases.push_back({"a NUL", before + '\0' + after + "\r\ny\r\n", {before + after, "y"}});
    cases.push_back({"an LF", before + '\n' + after + "\r\ny\r\n", {before + '\n' + after, "y"}});
    cases.push_back({"a lone CR", before + '\r' + after + "\r\ny\r\n", {before, after, "y"}});
    cases.push_back({"a Ctrl-Z", before + std::string(100, '\x1A'), {before}});
  }
  return cases;
}

std::vector<LineCase> lineCases() {
  const std::string z = "\x1A";
  const std::string nul(1, '\0');
  std::vector<LineCase> cases = stopsEverywhere();
  for (LineCase& c : std::vector<LineCase>{
           lineEndsEverywhere(),
           linesAtTheEdges(),
           {"CR LF ends lines", "x\r\ny\r\n", {"x", "y"}},
           {"a lone CR ends a line", "x\ry", {"x", "y"}},
           {"CR CR gives an empty line", "x\r\ry\r\n", {"x", "", "y"}},
           {"LF alone stays in the line", "x\ny\r\n", {"x\ny"}},
           {"LF CR both stay", "x\n\ry\r\n", {"x\n\ry"}},
           {"LF run and one CR stay", "a\n\n\rb\r\n", {"a\n\n\rb"}},
           {"the CR after an LF run's CR ends the line", "a\n\r\rb", {"a\n\r", "b"}},
           {"LF at the very end", "x\n", {"x\n"}},
           {"an LF after a kept CR starts a new run", "x\n\r\ny\r\n", {"x\n\r\ny"}},
           {"and its CR is kept too", "x\n\r\n\ry\r\n", {"x\n\r\n\ry"}},
           {"NUL is dropped", "x" + nul + "y\r\n", {"xy"}},
           {"NUL after a CR begins the next line", "x\r" + nul + "y", {"x", "y"}},
           {"a line of NULs is empty", nul + nul + "\r\nz\r\n", {"", "z"}},
           {"NUL after the last line end makes an empty line", "x\r\n" + nul, {"x", ""}},
           {"CR LF LF: the second LF begins the next line", "x\r\n\ny\r\n", {"x", "\ny"}},
           {"Ctrl-Z ends the data for good", "x\r\n" + z, {"x"}},
           {"so does a run of them", "x\r\n" + z + z + z, {"x"}},
           {"Ctrl-Z inside a line ends it", "ab" + z, {"ab"}},
           {"Ctrl-Z after a lone CR", "x\r" + z, {"x"}},
           {"Ctrl-Z run after a lone CR", "x\r" + z + z + z, {"x"}},
           {"Ctrl-Z after an LF run", "x\n" + z, {"x\n"}},
           {"last line without a line end", "x\r\nlast", {"x", "last"}},
           {"a final lone CR", "x\r", {"x"}},
           {"empty lines", "\r\n\r\n", {"", ""}},
           {"empty file", "", {}},
           {"only Ctrl-Z", z, {}},
           byTheBlockEdge(lineEndsEverywhere()),
           byTheBlockEdge({"a last part over line ends the block held before",
                           "ab\r\n" + std::string(508, 'c') + "d",
                           {"ab", std::string(508, 'c') + "d"}}),
           byTheBlockEdge({"CR LF split over blocks",
                           std::string(511, 'a') + "\r\nb",
                           {std::string(511, 'a'), "b"}}),
           byTheBlockEdge({"CR CR split over blocks",
                           std::string(511, 'a') + "\r\rb",
                           {std::string(511, 'a'), "", "b"}}),
           byTheBlockEdge({"LF run over blocks",
                           std::string(510, 'a') + "\n\n\n\rb\r\n",
                           {std::string(510, 'a') + "\n\n\n\rb"}}),
           byTheBlockEdge({"LF run up to the block's end, its CR in the next",
                           std::string(510, 'a') + "\n\n\rb\r\n",
                           {std::string(510, 'a') + "\n\n\rb"}}),
           byTheBlockEdge({"Ctrl-Z first in the second block",
                           std::string(510, 'a') + "\r\n" + z,
                           {std::string(510, 'a')}}),
           // The last read brings in fewer bytes than the one before, whose
           // LF is still in the buffer just past them.
           afterFiller({"a lone CR that ends the data, an old LF after it",
                        std::string(998, 'g') + "\r",
                        {std::string(998, 'g')}},
                       kReadBlockSize),
           {"a run of Ctrl-Z over several blocks",
            std::string(200, 'a') + "\r\n" + std::string(kReadBlockSize + 1500, '\x1A'),
            {std::string(200, 'a')}},
           {"lines of 255, 256 and 300 bytes",
            std::string(255, 'p') + "\r\n" + std::string(256, 'q') + "\r\n" + std::string(300, 'r'),
            {std::string(255, 'p'), std::string(256, 'q'), std::string(300, 'r')}},
           {"high bytes pass unchanged", "\x81\xE9\xFF\r\n", {"\x81\xE9\xFF"}},
       })
    cases.push_back(std::move(c));
  return cases;
}

// Each case read every way, each time from a DOS of its own: the lines
// must be the case's; `then` checks how the reading ended and the channel
// after it.
template <class Then>
void readEveryWay(const std::vector<LineCase>& cases, Then then) {
  for (const LineCase& c : cases) {
    for (const Reading reading : everyReading()) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << describe(reading));
      CaseFile file(c.bytes);
      ASSERT_TRUE(file.opened);
      const ReadOut out = readAll(file.table, 1, reading);
      EXPECT_TRUE(out.lines == c.lines);
      then(file.table, reading, out.failure, c);
    }
  }
}

TEST_F(ChannelReading, LineRules) {
  readEveryWay(lineCases(), [](ChannelTable& table, Reading reading,
                               std::optional<ErrorCode> failure, const LineCase&) {
    // Without an end test, the end shows as a read that fails.
    EXPECT_EQ(failure,
              reading.testEndFirst ? std::nullopt : std::optional(ErrorCode::InputPastEndOfFile));
    // The end stays the end.
    EXPECT_EQ(table.atEnd(1), true);
    EXPECT_EQ(table.readLine(1), failWith(ErrorCode::InputPastEndOfFile));
    EXPECT_EQ(table.atEnd(1), true);
    EXPECT_EQ(table.refusedEndMark(1), std::nullopt);
  });
}

// A line lies whole where the gathering takes it in one piece up to a CR
// LF and leaves it as it lies.
std::optional<std::size_t> gatheredWholeAt(std::span<const std::uint8_t> bytes, std::size_t from) {
  LineGathering gathering;
  const auto piece = gathering.gather(bytes, from);
  const auto kept = bytes.subspan(from, piece.kept);
  if (piece.then == LineGathering::Then::LineEnds && piece.taken == piece.kept + kLineEnd.size() &&
      std::ranges::none_of(kept, isStop))
    return from + piece.kept;
  return std::nullopt;
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The lines found whole are those that the gathering takes in one piece up
// to a CR LF and leaves as they lie: at every place of every case, for
// every kernel, the whole line's end and the gathering's answer agree.
TEST_F(ChannelReading, WholeLinesAreTheLinesTheGatheringTakesAsTheyLie) {
  std::size_t whole = 0, gathered = 0;
  for (const LineCase& c : lineCases()) {
    // Where a block edge cuts a line the gathering alone takes it.
    if (c.bytes.size() > kReadBlockSize) continue;
    const auto bytes = bytesOf(c.bytes);
    for (std::size_t from = 0; from < bytes.size(); ++from) {
      const auto asItLies = gatheredWholeAt(bytes, from);
      for (const ScanKernel kernel : scanKernels()) {
        EXPECT_EQ(wholeLineEnd(kernel, bytes, from), asItLies.value_or(kNoWholeLine))
            << c.what << ", from " << from << ", " << nameOf(kernel);
      }
      ++(asItLies ? whole : gathered);
    }
  }
  // Both kinds are met.
  EXPECT_GT(whole, 500u);
  EXPECT_GT(gathered, 500u);
}

// The pass over lines, found by the gathering one by one: the lines that
// lie whole, are no longer than the longest and begin with neither byte to
// look at.
PassedLines passedOneByOne(std::span<const std::uint8_t> bytes, std::size_t from, LookAtFirst first,
                           std::size_t longest) {
  PassedLines passed{from, 0, 0, false};
  while (passed.at < bytes.size()) {
    const std::uint8_t head = bytes[passed.at];
    if (head == first.one || head == first.other) {
      passed.lookAt = true;
      break;
    }
    const auto end = gatheredWholeAt(bytes, passed.at);
    if (!end || *end - passed.at > longest) break;
    ++passed.lines;
    passed.lastLength = *end - passed.at;
    passed.at = *end + kLineEnd.size();
  }
  return passed;
}

// The copy passes the lines of a block in one scan, 64 bytes at a time, up
// to the first that it must look at or cannot take: from every start, with
// bytes to look at and without, and line lengths at the limit, each
// kernel stops where the lines looked at one by one say, with their count
// and the last one's length.
TEST_F(ChannelReading, PassedLinesAreThoseTakenOneByOne) {
  const LookAtFirst lookAts[] = {{0, 0}, {'x', 'x'}, {'a', ' '}, {'y', 'b'}};
  std::size_t overAnEdge = 0;  // passes over the edges of 64 bytes
  std::size_t stopped = 0;     // passes that stopped at a line to look at
  for (const LineCase& c : lineCases()) {
    if (c.bytes.size() > kReadBlockSize) continue;
    const auto bytes = bytesOf(c.bytes);
    for (std::size_t from = 0; from<bytes.size(); from += bytes.size()> 600 ? 7 : 1) {
      for (const LookAtFirst first : lookAts) {
        for (const std::size_t longest : {std::size_t{62}, kLongestRunLine}) {
          const PassedLines expected = passedOneByOne(bytes, from, first, longest);
          for (const ScanKernel kernel : scanKernels()) {
            const PassedLines passed = passWholeLines(kernel, bytes, from, first, longest);
            ASSERT_TRUE(passed.at == expected.at && passed.lines == expected.lines &&
                        passed.lastLength == expected.lastLength &&
                        passed.lookAt == expected.lookAt)
                << c.what << ", from " << from << ", look at " << int{first.one} << " "
                << int{first.other} << ", longest " << longest << ", " << nameOf(kernel) << ": at "
                << passed.at << " (" << expected.at << "), lines " << passed.lines << " ("
                << expected.lines << "), last " << passed.lastLength << " (" << expected.lastLength
                << "), look " << passed.lookAt << " (" << expected.lookAt << ")";
          }
          if (expected.at / 64 > from / 64) ++overAnEdge;
          if (expected.lookAt) ++stopped;
        }
      }
    }
  }
  EXPECT_GT(overAnEdge, 10000u);
  EXPECT_GT(stopped, 10000u);
}

// Which lines a block holds whole: CR LF ended, with no NUL, LF or Ctrl-Z
// in them, and their LF in the block.
TEST_F(ChannelReading, LinesTakenInPlace) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t inPlace;
  };
  const std::string nul(1, '\0');
  const std::vector<Case> cases = {
      {"CR LF lines; a last line without its end", "ab\r\ncd\r\nef", 2},
      {"a lone CR", "ab\rcd\r\n", 1},
      {"an LF inside the line", "a\nb\r\nc\r\n", 1},
      {"a NUL, which the line leaves out", "a" + nul + "b\r\nc\r\n", 1},
      {"a Ctrl-Z after the line", "ab\r\n\x1A", 1},
      {"a line end that fills the block", std::string(510, 'a') + "\r\nb\r\n", 2},
      {"a line end over two blocks", std::string(511, 'a') + "\r\nb\r\n", 1},
      {"a line over two blocks", std::string(600, 'a') + "\r\nb\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The filler lines lie whole in the block too.
    CaseFile file(byTheBlockEdge({c.what, c.bytes, {}}).bytes);
    ASSERT_TRUE(file.opened);
    EXPECT_EQ(readAll(file.table, 1, Reading{true, true}).inPlace, kFillerLines + c.inPlace);
  }
}

// Only Ctrl-Z bytes may follow the Ctrl-Z that ends the data: anything else
// behind it would be lost unseen, so the reading fails where it meets the
// Ctrl-Z, and from then on.
TEST_F(ChannelReading, BytesAfterTheEndMarkFailTheReading) {
  const std::string z = "\x1A";
  const std::vector<LineCase> cases = {
      {"lines after it", "x\r\n" + z + "more\r\n", {"x"}},
      {"inside a line", "ab" + z + "\r\ncd\r\n", {}},
      {"after a lone CR", "x\r" + z + "y", {}},
      {"after an LF run", "x\n" + z + "y", {}},
      {"after a run of Ctrl-Z", "x\r\n" + z + z + z + "y", {"x"}},
      {"a NUL after it", "x\r\n" + z + std::string(1, '\0'), {"x"}},
      {"a line end after it", "x\r\n" + z + "\r\n", {"x"}},
      byTheBlockEdge(
          {"after a CR that ends the block", std::string(511, 'a') + "\r" + z + "y", {}}),
      {"blocks of Ctrl-Z before the byte",
       std::string(510, 'a') + "\r\n" + std::string(kReadBlockSize + 1100, '\x1A') + "b",
       {std::string(510, 'a')}},
  };
  readEveryWay(
      cases, [](ChannelTable& table, Reading, std::optional<ErrorCode> failure, const LineCase& c) {
        EXPECT_EQ(failure, ErrorCode::BadFileMode);
        // It stays so, and the channel stays open.
        EXPECT_EQ(table.atEnd(1), failWith(ErrorCode::BadFileMode));
        EXPECT_EQ(table.readLine(1), failWith(ErrorCode::BadFileMode));
        EXPECT_TRUE(table.isOpen(1));
        // The first Ctrl-Z, where the reading stands.
        EXPECT_EQ(table.refusedEndMark(1), c.bytes.find('\x1A'));
      });
}

TEST_F(ChannelReading, EndTestIsTrueRightAfterTheLastLine) {
  const std::string z = "\x1A";
  for (const std::string& bytes :
       {std::string{"x\r\n"}, std::string{"x\r"}, "x" + z, std::string{"x"}}) {
    SCOPED_TRACE(testing::Message() << "file of " << bytes.size() << " bytes");
    FakeDos caseDos;
    ChannelTable caseTable{caseDos};
    caseDos.addFile(kPath, bytes);
    ASSERT_TRUE(caseTable.openChannel(kPath, 1, OpenMode::Input));
    EXPECT_EQ(caseTable.atEnd(1), false);
    EXPECT_EQ(caseTable.readLine(1), "x");
    EXPECT_EQ(caseTable.atEnd(1), true);
  }
}

TEST_F(ChannelReading, EndTestConsumesNothing) {
  openWith("first\r\nsecond\r\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(table.atEnd(1), false);
  EXPECT_EQ(table.readLine(1), "first");
  EXPECT_EQ(table.atEnd(1), false);
  EXPECT_EQ(table.atEnd(1), false);
  EXPECT_EQ(readToEnd(table, 1, true), Lines{"second"});
}

TEST_F(ChannelReading, LineLengthLimit) {
  {
    FakeDos caseDos;
    ChannelTable caseTable{caseDos};
    caseDos.addFile(kPath, std::string(32766, 'a') + "\r\nb\r\n");
    ASSERT_TRUE(caseTable.openChannel(kPath, 1, OpenMode::Input));
    EXPECT_EQ(caseTable.readLine(1), std::string(32766, 'a'));
    EXPECT_EQ(caseTable.readLine(1), "b");
  }
  for (const std::string& bytes :
       {std::string(32767, 'a') + "\r\n", std::string(32767, 'a'), std::string(40000, 'a')}) {
    SCOPED_TRACE(testing::Message() << bytes.size() << " bytes");
    FakeDos caseDos;
    ChannelTable caseTable{caseDos};
    caseDos.addFile(kPath, bytes);
    ASSERT_TRUE(caseTable.openChannel(kPath, 1, OpenMode::Input));
    EXPECT_EQ(caseTable.readLine(1), failWith(ErrorCode::IllegalFunctionCall));
    EXPECT_TRUE(caseTable.isOpen(1));
  }
}

TEST_F(ChannelReading, ReadsWholeReadBlocks) {
  const Lines lines(25000, std::string(98, 'a'));
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  openWith(bytes);
  EXPECT_EQ(readToEnd(table, 1, true), lines);
  std::vector<std::size_t> asked;
  for (const fake::Call& call : dos.calls())
    if (call.kind == CallKind::Read) asked.push_back(call.bytes);
  ASSERT_GE(asked.size(), 3u);
  for (std::size_t size : asked) EXPECT_EQ(size, kReadBlockSize);
}

TEST_F(ChannelReading, FileLengthCountsEveryByteAndKeepsTheReadPosition) {
  // Long enough that reading has gone past the first block when measured.
  std::string bytes;
  Lines expected;
  for (int i = 0; i < 60; ++i) {
    expected.push_back("line " + std::to_string(i) + std::string(20, '.'));
    bytes += expected.back() + "\r\n";
  }
  const std::string tail = "\x1A\x1A\x1A";
  openWith(bytes + tail);

  EXPECT_EQ(table.fileLength(1), static_cast<std::int32_t>(bytes.size() + tail.size()));
  Lines lines;
  for (int i = 0; i < 30; ++i) lines.push_back(table.readLine(1).value_or("?"));
  EXPECT_EQ(table.fileLength(1), static_cast<std::int32_t>(bytes.size() + tail.size()));
  Lines rest = readToEnd(table, 1, false);
  lines.insert(lines.end(), rest.begin(), rest.end());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(table.fileLength(1), static_cast<std::int32_t>(bytes.size() + tail.size()));
}

TEST_F(ChannelReading, FileLengthOfARefusedSeekIs63) {
  openWith("x\r\n");
  dos.failCall(CallKind::Seek, 1, platform::DosFailure{platform::InvalidFunction, 1});
  EXPECT_EQ(table.fileLength(1), failWith(ErrorCode::BadRecordNumber));
  EXPECT_TRUE(table.isOpen(1));
  EXPECT_EQ(table.readLine(1), "x");
}

// A host file can be longer than a DOS length can say; the host refuses a
// position beyond 32 bits. Its length is then the largest, which reads as
// negative like every length from 2 GB on.
TEST_F(ChannelReading, FileLengthBeyond32BitsIsTheLargest) {
  openWith("x\r\n");
  dos.failCall(CallKind::Seek, 2, platform::DosFailure{platform::InvalidFunction, 1});
  EXPECT_EQ(table.fileLength(1), static_cast<std::int32_t>(0xFFFFFFFFu));
  EXPECT_EQ(table.readLine(1), "x");
  EXPECT_EQ(table.atEnd(1), true);
}

TEST_F(ChannelReading, MisuseAndChannelsNotOpen) {
  openWith("x\r\n");
  ASSERT_TRUE(table.openChannel("CONS:", 10, OpenMode::Output));
  ASSERT_TRUE(table.openChannel("OUT.TXT", 4, OpenMode::Output));

  EXPECT_EQ(table.readLine(2), failWith(ErrorCode::BadFileNameOrNumber));
  EXPECT_EQ(table.atEnd(2), failWith(ErrorCode::BadFileNameOrNumber));
  EXPECT_EQ(table.fileLength(2), failWith(ErrorCode::BadFileNameOrNumber));
  EXPECT_EQ(table.readLine(0), failWith(ErrorCode::BadFileNameOrNumber));
  EXPECT_EQ(table.readLine(256), failWith(ErrorCode::BadFileNameOrNumber));

  EXPECT_EQ(table.readLine(4), failWith(ErrorCode::InputPastEndOfFile));
  EXPECT_EQ(table.readLine(10), failWith(ErrorCode::InputPastEndOfFile));
  EXPECT_EQ(table.atEnd(4), failWith(ErrorCode::BadFileMode));
  EXPECT_EQ(table.atEnd(10), failWith(ErrorCode::BadFileMode));
  EXPECT_EQ(table.fileLength(10), failWith(ErrorCode::BadFileMode));

  EXPECT_EQ(table.readLine(1), "x");  // nothing above disturbed channel 1
}

struct ReadFailureCase {
  platform::DosFailure failure;
  ErrorCode expected;
};

const ReadFailureCase kReadFailures[] = {
    {{platform::AccessDenied, platform::SharingViolation}, ErrorCode::PermissionDenied},
    {{platform::AccessDenied, platform::LockViolation}, ErrorCode::PermissionDenied},
    {{platform::AccessDenied, platform::AccessDenied}, ErrorCode::PathFileAccessError},
    {{platform::InvalidHandle, platform::InvalidHandle}, ErrorCode::PathFileAccessError},
    {FakeDos::criticalError(platform::DriveNotReady), ErrorCode::DiskNotReady},
    {FakeDos::criticalError(platform::UnknownMedium), ErrorCode::DiskMediaError},
    {FakeDos::criticalError(platform::CrcError), ErrorCode::DeviceIoError},
};

TEST_F(ChannelReading, ReadFailuresLeaveTheChannelAsItWas) {
  for (const ReadFailureCase& c : kReadFailures) {
    for (bool throughEndTest : {false, true}) {
      SCOPED_TRACE(testing::Message() << "code " << c.failure.code << " extended "
                                      << c.failure.extended << (throughEndTest ? " atEnd" : ""));
      FakeDos caseDos;
      ChannelTable caseTable{caseDos};
      caseDos.addFile(kPath, "x\r\n");
      ASSERT_TRUE(caseTable.openChannel(kPath, 1, OpenMode::Input));
      caseDos.failCall(CallKind::Read, 1, c.failure);
      if (throughEndTest)
        EXPECT_EQ(caseTable.atEnd(1), failWith(c.expected));
      else
        EXPECT_EQ(caseTable.readLine(1), failWith(c.expected));
      ASSERT_TRUE(caseTable.isOpen(1));
      EXPECT_EQ(caseTable.readLine(1), "x");
      EXPECT_EQ(caseTable.atEnd(1), true);
    }
  }
}

}  // namespace
}  // namespace queldar::channels
