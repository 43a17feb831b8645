// The new lead line and entry line, their widths taken from the reference
// length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_paths.h"
#include "channels/ChannelTable.h"
#include "fake/FakeDos.h"
#include "updater/NewEntry.h"

namespace queldar::updater {
namespace {

using channels::ErrorCode;
using channels::OpenMode;
using fake::FakeDos;

// Checks the bytes, result and final step that writeNewEntry leaves for a given run state, and
// fitToWidth on its own. The write helper turns an Entry into a RunState, opens the temporary file
// in a fresh in-memory DOS, makes the call and hands back a Written to compare. The tables change
// one or two fields of the default Entry, so an expected line can be read against the worked
// example. With reference length L, the entry line is 33 fixed columns, L - 36 of description and
// the suffix; the lead line is two blanks, L - 5 of text and two blanks with a dot.
const std::string& kTemp = board::kTempPath;
// Forty different characters, so a cut description shows where it was cut: 24 columns end at n.
const std::string kForty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";

struct Entry {
  std::uint16_t reference = 60;
  // NONE in capitals means no lead line. In small letters it is ordinary text, as the lead line
  // table shows.
  std::string leadText = "NONE";
  std::string listName = "ALLFILES.ZIP";
  std::int32_t size = 12345;
  std::string description = kForty;
  // Three characters long, so that 33 + 24 + 3 gives exactly the reference length of 60.
  std::string suffix = "ABC";
};

// What writeNewEntry leaves in an empty temporary file, with its result and
// the step in effect at the end.
struct Written {
  channels::Status status;
  std::string bytes;
  Step step;
};

Written write(const Entry& e) {
  FakeDos dos;
  dos.addDirectory("C:\\BBS");
  channels::ChannelTable channels(dos);
  RunState state;
  state.referenceLength = e.reference;
  state.config.leadText = e.leadText;
  state.config.listName = e.listName;
  state.config.description = e.description;
  state.config.entrySuffix = e.suffix;
  state.filesListSize = e.size;
  state.dateStamp = "04-07-93";
  EXPECT_TRUE(channels.openChannel(kTemp, kTemporaryChannel, OpenMode::Output));
  // Braces evaluate their values from left to right, so state.step is read after writeNewEntry has
  // set it. Moving step ahead of status in Written would record the step from before the call.
  Written written{writeNewEntry(channels, state), "", state.step};
  EXPECT_TRUE(channels.closeChannel(kTemporaryChannel));
  // Read only once the channel is closed, also after a failed call, so a line broken off part way
  // is seen as it stays in the file.
  written.bytes = dos.contents(kTemp);
  return written;
}

TEST(NewEntry, WorkedExampleAtReferenceLength60) {
  Entry e;
  e.leadText = "New uploads";
  const Written w = write(e);
  ASSERT_TRUE(w.status);
  const std::string lead = "  New uploads" + std::string(44, ' ') + "  .";
  const std::string entry = "ALLFILES.ZIP    12345  04-07-93  0123456789abcdefghijklmnABC";
  EXPECT_EQ(lead.size(), 60u);
  EXPECT_EQ(entry.size(), 60u);
  EXPECT_EQ(w.bytes, lead + "\r\n" + entry + "\r\n");
  EXPECT_EQ(w.step, Step::EntryEnd);
}

TEST(NewEntry, EntryLineColumns) {
  struct Case {
    const char* name;
    Entry entry;
    std::string line;
  };
  auto with = [](auto change) {
    Entry e;
    change(e);
    return e;
  };
  // The fixed 33 columns are the name padded to 14, the size right-aligned in 7, two blanks, the
  // date in 8 and two blanks. An empty name still fills its 14 columns.
  const std::vector<Case> cases = {
      {"L 36: empty description field", with([](Entry& e) { e.reference = 36; }),
       "ALLFILES.ZIP    12345  04-07-93  ABC"},
      {"empty suffix", with([](Entry& e) { e.suffix = ""; }),
       "ALLFILES.ZIP    12345  04-07-93  0123456789abcdefghijklmn"},
      {"name of 14 characters", with([](Entry& e) { e.listName = "ABCDEFGHIJKLMN"; }),
       "ABCDEFGHIJKLMN  12345  04-07-93  0123456789abcdefghijklmnABC"},
      {"empty name", with([](Entry& e) { e.listName = ""; }),
       std::string(14, ' ') + "  12345  04-07-93  0123456789abcdefghijklmnABC"},
      {"size 0", with([](Entry& e) { e.size = 0; }),
       "ALLFILES.ZIP        0  04-07-93  0123456789abcdefghijklmnABC"},
      {"size 999,999", with([](Entry& e) { e.size = 999999; }),
       "ALLFILES.ZIP   999999  04-07-93  0123456789abcdefghijklmnABC"},
      {"short description padded", with([](Entry& e) { e.description = "Short"; }),
       "ALLFILES.ZIP    12345  04-07-93  Short" + std::string(19, ' ') + "ABC"},
      {"description of exactly the width",
       with([](Entry& e) { e.description = kForty.substr(0, 24); }),
       "ALLFILES.ZIP    12345  04-07-93  0123456789abcdefghijklmnABC"},
      {"long line and suffix", with([](Entry& e) {
         e.reference = 80;
         e.suffix = " [free]";
       }),
       "ALLFILES.ZIP    12345  04-07-93  " + kForty + std::string(4, ' ') + " [free]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Written w = write(c.entry);
    ASSERT_TRUE(w.status);
    EXPECT_EQ(w.bytes, c.line + "\r\n");
    // The suffix is added whole and never shortens the description: 80 - 3 + 7 gives 84 columns.
    // References in this table are 36 or more, so the unsigned subtraction cannot wrap.
    EXPECT_EQ(c.line.size(), c.entry.reference - 3u + c.entry.suffix.size());
  }
}

TEST(NewEntry, LeadLineTakesTheReferenceWidth) {
  struct Case {
    std::uint16_t reference;
    std::string leadText;
    std::string lead;
  };
  // Reference length 40 leaves 35 columns of text, so 50 letters are cut to 35 and an empty text
  // becomes 35 blanks.
  const std::vector<Case> cases = {
      {40, "New uploads", "  New uploads" + std::string(24, ' ') + "  ."},
      {40, "", std::string(37, ' ') + "  ."},
      {40, std::string(35, 'u'), "  " + std::string(35, 'u') + "  ."},
      {40, std::string(50, 'u'), "  " + std::string(35, 'u') + "  ."},
      {40, "none", "  none" + std::string(31, ' ') + "  ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leadText);
    Entry e;
    e.reference = c.reference;
    e.leadText = c.leadText;
    const Written w = write(e);
    ASSERT_TRUE(w.status);
    EXPECT_EQ(c.lead.size(), c.reference);
    EXPECT_TRUE(w.bytes.starts_with(c.lead + "\r\nALLFILES.ZIP  "));
  }
}

TEST(NewEntry, WhatCannotBeBuiltFailsWithCode5AtStep380) {
  struct Case {
    const char* name;
    Entry entry;
    std::string before;  // written before the check
  };
  auto with = [](auto change) {
    Entry e;
    change(e);
    return e;
  };
  // The bytes show the order of the checks: the width is checked before a line starts, the name
  // and size only after the name is written. At length 5 the lead line still fits with no text,
  // and the entry line then fails.
  const std::vector<Case> cases = {
      {"plain, L 35", with([](Entry& e) { e.reference = 35; }), ""},
      {"plain, L 0", with([](Entry& e) { e.reference = 0; }), ""},
      {"lead, L 4", with([](Entry& e) {
         e.reference = 4;
         e.leadText = "Up";
       }),
       ""},
      {"lead, L 5", with([](Entry& e) {
         e.reference = 5;
         e.leadText = "Up";
       }),
       "    .\r\n"},
      {"lead, L 35", with([](Entry& e) {
         e.reference = 35;
         e.leadText = "Up";
       }),
       "  Up" + std::string(28, ' ') + "  .\r\n"},
      {"name of 15", with([](Entry& e) { e.listName = "ABCDEFGHIJKLMNO"; }), "ABCDEFGHIJKLMNO"},
      {"size 1,000,000", with([](Entry& e) { e.size = 1000000; }), "ALLFILES.ZIP  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Written w = write(c.entry);
    ASSERT_FALSE(w.status);
    EXPECT_EQ(w.status.error(), ErrorCode::IllegalFunctionCall);
    EXPECT_EQ(w.step, Step::EntryStart);
    EXPECT_EQ(w.bytes, c.before);
  }
}

TEST(NewEntry, FittingPadsOrCuts) {
  EXPECT_EQ(fitToWidth("abc", 5), "abc  ");
  EXPECT_EQ(fitToWidth("abcdef", 3), "abc");
  EXPECT_EQ(fitToWidth("abc", 3), "abc");
  EXPECT_EQ(fitToWidth("abc", 0), "");
  EXPECT_EQ(fitToWidth("", 2), "  ");
}

}  // namespace
}  // namespace queldar::updater
