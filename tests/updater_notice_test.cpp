// The notice on standard error, from whole runs against the in-memory DOS:
// the console's report, the cause of each refusal and limit the run knows,
// what became of the files, and one line of printable ASCII whatever the
// names and configuration lines in it hold.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake/FakeDos.h"
#include "notice_text.h"
#include "run_scene.h"
#include "updater/ExitNotice.h"
#include "updater/FailureReporting.h"
#include "updater/RunSequence.h"

namespace queldar::updater {
namespace {

using fake::CallKind;
using fake::FakeDos;
using namespace scene;

// The width of these two lines matters elsewhere. The cases that put the same lines under the
// temporary name expect the notice to say 124 bytes, which is 62 for each line with its line end.
// The ALLFILES.ZIP line comes last, so this text counts as a complete directory file, one that
// ends with the files list's entry.
const std::string kStandardDirectory =
    linesOf({wide("GAMES.ZIP"), wide("ALLFILES.ZIP  9000  Old")});
// Expected where the run ends before it has made its own temporary file: an unusable configuration
// file, or a temporary name that cannot be opened. It holds even when somebody else's file stands
// under the temporary name.
const std::string kNothingChanged = "nothing was changed";
// Expected for a fatal end after the temporary file was made, from opening the directory file up
// to the refused replacement. The path is fixed to kTempPath, so a case with another directory
// path has to write the sentence out itself.
const std::string kTemporaryLeft =
    "the directory file is unchanged; the temporary file '" + kTempPath + "' is left";
// Holds the default configuration name. A case that passes another name in its tail cannot use
// this constant and spells the message out.
const std::string kConfigurationMessage = "Configuration File QUELDAR.CFG Not Found/Invalid";
const std::string kTemporaryMessage =
    "Error Opening Temporary File '" + kTempPath + "'... Program Aborted";
const std::string kDirectoryMessage =
    "Error Opening QVD Directory '" + kDirectoryPath + "'... Program Aborted";
// The same advice is expected for a read-only temporary file, refused when it is opened, and for a
// read-only directory file, refused at the replacement, so both cases build it here.
std::string makeWritable(const std::string& path) { return "make it writable: ATTRIB -R " + path; }
// Follows the "looked for" clause when the name as used was relative, such as QUELDAR.CFG or
// BBS\NOFILES.DIR. Names written from the drive's root, such as the standard directory file and
// files list, are expected without it. It brings its own leading semicolon, so it is appended with
// nothing between.
const std::string kTakenFromCurrentFolder =
    "; a name that does not begin at a drive's root is taken from the current folder: cd to the "
    "board's folder first, or write it from C:\\";

// The notice of a temporary file found beside a missing directory file,
// with what the run saw of it.
std::string temporaryBesideMissingDirectory(const std::string& seen) {
  // Both commands are offered because the run does not decide whether the leftover is complete;
  // the text in seen gives the reader the evidence. An empty leftover cannot be worth putting
  // back, so its case expects a shorter text with DEL alone and does not use this helper.
  return kTemporaryMessage + ": the directory file '" + kDirectoryPath +
         "' is missing, and the temporary file '" + kTempPath + "' (" + seen +
         ") is most likely left by a run that failed: if it is a complete directory file (it "
         "ends with the files list's entry), put it back (MOVE /-Y " +
         kTempPath + " " + kDirectoryPath + "); otherwise remove it (DEL " + kTempPath + ")";
}
// Shared by the three ways a writer is seen: held open, opened during the copy, changed during the
// copy. It starts with a comma because it continues the sentence that ends with the other program.
const std::string kWriterAdvice =
    ", whose writes the replacement would lose: run QUELDAR when the board does not write the "
    "file (see BOARDS IN AN EMULATOR in the manual)";

// 04:12:30 on 3 January 2027, as DOS packs it.
constexpr platform::DosStamp kWrittenAt{(47 << 9) | (1 << 5) | 3, (4 << 11) | (12 << 5) | 15};

// The report for errors without a message of their own: the error code, then the step as a line
// number. The cases below pair 62 with step 350, 5 with step 380, and 57, 58, 74 and 75 with step
// 460, the replacement.
std::string generic(int code, int step) {
  return "Weird Error # " + std::to_string(code) + " at line " + std::to_string(step) +
         " has occurred... Program Aborted";
}

// The status goes into the text as "(exit N)" as well as into NoticeCase::status, so a case states
// it twice and the two must agree. The name is the one shown in the notice, already in upper case
// and with its unprintable bytes escaped. The journal's priority and the line end are left for the
// test to add.
std::string notice(const std::string& report, const std::string& outcome, int status,
                   const std::string& name = "QUELDAR.CFG") {
  return "queldar: " + name + ": " + report + "; " + outcome + " (exit " + std::to_string(status) +
         ")";
}

// One run and the standard error it must produce. For status 0 the notice stays empty, since a
// normal end writes nothing there.
struct NoticeCase {
  std::string name;
  // Called once without and once with the journal, each time on a new FakeDos, so it must not keep
  // state from one call to the next. It may replace what the standard scene put in place.
  std::function<void(FakeDos&)> arrange;  // on the standard scene
  int status;
  std::string notice;  // without its line end
  // The command tail, from which the run takes its configuration name; left empty, the name is
  // QUELDAR.CFG. The name is trimmed and put in upper case before use: " board.cfg " appears in
  // the notice as BOARD.CFG.
  std::string tail = "";
};

// A file under the temporary name that the host refuses by the rule.
std::function<void(FakeDos&)> refusedTemporary(platform::RefusalReason reason,
                                               std::uint8_t attributes = 0) {
  // The reason and attributes are captured by value because the returned function runs long after
  // this call has ended. The file has some content, so the run does not meet an empty leftover but
  // a refusal by the rule alone.
  return [reason, attributes](FakeDos& dos) {
    dos.addFile(kTempPath, "left", attributes);
    dos.refuseAsHost(kTempPath, reason);
  };
}

// Every refusal and limit the run knows the cause of, as a run ends with it,
// and what the notice says became of the files.
std::vector<NoticeCase> noticeCases() {
  // Builds an arrangement that lays a changed scene over the standard one while the directory
  // file's text stays the same. The scene is copied into the function, since these helpers are
  // gone by the time the test calls it.
  auto configure = [](Scene s) {
    return [s](FakeDos& dos) { addScene(dos, s, kStandardDirectory); };
  };
  // The counterpart of configure for cases about the directory file's content: the exact bytes are
  // given, so line ends, Ctrl-Z and line lengths are under the case's control.
  auto directory = [](Scene s, std::string bytes) {
    return [s, bytes](FakeDos& dos) { addScene(dos, s, bytes); };
  };
  // A lead text switches the run to the lead-line mode, which changes the demands on the last
  // line: it needs at least 5 characters there instead of 36, and one that begins with two blanks
  // is refused as a lead line without an entry.
  const Scene lead{.leadText = "Uploads"};
  // A valid configuration with its CRs taken out. A line ends at CR LF, so the six lines become
  // one, and the run must name that cause instead of merely saying there are too few lines.
  std::string lfConfig = configText(Scene{});
  std::erase(lfConfig, '\r');
  std::vector<std::string> many;
  for (int i = 0; i < 10; ++i) many.push_back(wide("FILE" + std::to_string(i) + ".ZIP"));

  return {
      {"normal end", [](FakeDos&) {}, 0, ""},
      {"configuration missing", [](FakeDos& dos) { dos.deleteFromScene(kConfigPath); }, 1,
       notice(kConfigurationMessage + ": no such file (looked for '" + kConfigPath + "')" +
                  kTakenFromCurrentFolder,
              kNothingChanged, 1)},
      {"configuration of one line, under the name as used",
       [](FakeDos& dos) { dos.addFile("C:\\BOARD.CFG", "too short\r\n"); }, 1,
       notice("Configuration File BOARD.CFG Not Found/Invalid: it has fewer than six lines",
              kNothingChanged, 1, "BOARD.CFG"),
       " board.cfg "},
      {"configuration with LF line ends",
       [lfConfig](FakeDos& dos) { dos.addFile(kConfigPath, lfConfig); }, 1,
       notice(kConfigurationMessage +
                  ": its lines end in LF without CR, so it reads as one line: end them with CR "
                  "LF: EOL CRLF " +
                  kConfigPath,
              kNothingChanged, 1)},
      {"configuration with bytes after a Ctrl-Z",
       [](FakeDos& dos) {
         // "C:\LISTS" is 8 characters and CR LF makes 10, so the Ctrl-Z stands at byte 10 counted
         // from 0. The literal is split after \x1A because a hex escape takes in all hex digits
         // that follow, and the A of ALLFILES would become part of it.
         dos.addFile(kConfigPath,
                     "C:\\LISTS\r\n\x1A"
                     "ALLFILES.ZIP\r\n");
       },
       1,
       notice(kConfigurationMessage +
                  ": a Ctrl-Z at byte 10 (from 0) in its first six lines has other bytes after "
                  "it: remove the Ctrl-Z, or what follows it",
              kNothingChanged, 1)},
      {"read-only temporary file",
       [](FakeDos& dos) { dos.addFile(kTempPath, "", platform::ReadOnlyAttribute); }, 1,
       notice(kTemporaryMessage + ": the temporary file '" + kTempPath +
                  "' is read-only: " + makeWritable(kTempPath),
              kNothingChanged, 1)},
      {"temporary file held by another run",
       [](FakeDos& dos) {
         // The file has to exist to be held. A sharing violation here and the lock violation used
         // in a later test are both told as a file in use by another run.
         dos.addFile(kTempPath, "another run's");
         dos.holdElsewhere(kTempPath, platform::SharingViolation);
       },
       1,
       notice(kTemporaryMessage + ": the temporary file '" + kTempPath +
                  "' is in use by another run of the program: wait for it to end, or check for "
                  "a hung run",
              kNothingChanged, 1)},
      // What stands under the temporary name is told by the host's rule
      // that refused it, before the read-only attribute that a search
      // would find through a link.
      {"link under the temporary name",
       refusedTemporary(platform::refusal::Link{}, platform::ReadOnlyAttribute), 1,
       notice(kTemporaryMessage + ": the temporary file '" + kTempPath +
                  "' is a symbolic link: remove it (DEL " + kTempPath + ")",
              kNothingChanged, 1)},
      {"hard link under the temporary name", refusedTemporary(platform::refusal::SeveralNames{3}),
       1,
       notice(kTemporaryMessage + ": the temporary file '" + kTempPath +
                  "' has 3 names (a hard link): remove it (DEL " + kTempPath + ")",
              kNothingChanged, 1)},
      {"another user's file under the temporary name",
       refusedTemporary(platform::refusal::OtherOwner{1000, 0}), 1,
       notice(kTemporaryMessage + ": the temporary file '" + kTempPath +
                  "' belongs to uid 1000, not to this run's user (uid 0): remove it (DEL " +
                  kTempPath + "), or run as its owner",
              kNothingChanged, 1)},
      {"folder under the temporary name", [](FakeDos& dos) { dos.addDirectory(kTempPath); }, 1,
       notice(kTemporaryMessage + ": the temporary file '" + kTempPath +
                  "' is not a regular file (a folder): remove it (RD " + kTempPath + ")",
              kNothingChanged, 1)},
      {"folder where no file may be made",
       [](FakeDos& dos) {
         // The rule is set on the folder, not on the file, because making a name is what the
         // folder refuses. The values are this run's uid, the folder's owner and whether the file
         // system is read-only; the notice shows both uids.
         dos.refuseAsHost("C:\\BBS", platform::refusal::FolderNotWritable{65534, 0, false});
       },
       1,
       notice(kTemporaryMessage +
                  ": this run's user (uid 65534) may not make or remove names in "
                  "the folder of '" +
                  kTempPath +
                  "', which belongs to uid 0: run as a user who may, or change the folder's "
                  "permissions",
              kNothingChanged, 1)},
      {"folder on a read-only file system",
       [](FakeDos& dos) {
         // With the last value true the file system is the cause, and the notice leaves out the
         // uids, since running as another user would not help.
         dos.refuseAsHost("C:\\BBS", platform::refusal::FolderNotWritable{0, 0, true});
       },
       1,
       notice(kTemporaryMessage + ": the folder of '" + kTempPath +
                  "' is on a read-only file system (a systemd service may write only below its "
                  "ReadWritePaths=)",
              kNothingChanged, 1)},
      // Its time is told where the search tells one.
      {"a complete directory file under the temporary name",
       [](FakeDos& dos) {
         // Moving the directory file gives both halves of the situation at once: the directory
         // file is missing, and its complete text stands under the temporary name. The run must
         // stop before it writes over what may be the sole copy, hence "nothing was changed".
         dos.moveInScene(kDirectoryPath, kTempPath);
         // The packed date holds 47 years after 1980, month 1 and day 3, and the packed time 4
         // hours, 12 minutes and 15 units of two seconds. The notice shows this as 2027-01-03
         // 04:12, without the seconds.
         dos.stampFile(kTempPath, kWrittenAt);
       },
       1,
       notice(temporaryBesideMissingDirectory(
                  "124 bytes, written 2027-01-03 04:12, ending with the files list's entry"),
              kNothingChanged, 1)},
      {"a temporary file cut short beside a missing directory file",
       [](FakeDos& dos) {
         // The same two lines in the other order: still 124 bytes, but the last one is GAMES.ZIP,
         // so the notice must say that the file does not end with the files list's entry. No stamp
         // is set, and the time is left out.
         dos.deleteFromScene(kDirectoryPath);
         dos.addFile(kTempPath, linesOf({wide("ALLFILES.ZIP  9000  Old"), wide("GAMES.ZIP")}));
       },
       1,
       notice(temporaryBesideMissingDirectory("124 bytes, not ending with the files list's entry"),
              kNothingChanged, 1)},
      {"an empty temporary file beside a missing directory file",
       [](FakeDos& dos) {
         // An empty leftover holds nothing to restore, so the notice offers DEL and no MOVE, and
         // says "is empty" in place of a byte count.
         dos.deleteFromScene(kDirectoryPath);
         dos.addFile(kTempPath, "");
         dos.stampFile(kTempPath, kWrittenAt);
       },
       1,
       notice(kTemporaryMessage + ": the directory file '" + kDirectoryPath +
                  "' is missing, and the temporary file '" + kTempPath +
                  "' is empty (written 2027-01-03 04:12), a file left by a run that failed: remove "
                  "it (DEL " +
                  kTempPath + ")",
              kNothingChanged, 1)},
      {"configuration file through another account's link",
       [](FakeDos& dos) {
         // The values are the uid of the folder that holds the link, the uid of what it leads to,
         // and whether that is a folder. The advice to run as uid 65534 takes the first of them.
         dos.refuseAsHost(kConfigPath, platform::refusal::UnsafeLink{65534, 0, false});
       },
       1,
       notice(kConfigurationMessage +
                  ": 'QUELDAR.CFG' is reached through a symbolic link in a folder of uid 65534 "
                  "that leads to a file of uid 0: run as uid 65534, or replace the link",
              kNothingChanged, 1)},
      // The fixes of the rules of a host with owners name what they change:
      // the file, the folder that holds it, or the folder that holds the link.
      {"configuration file of another account's",
       [](FakeDos& dos) {
         using Who = platform::refusal::UntrustedConfiguration::Who;
         // With FileOwner the uid is the file's owner, and both the cause and the advice name it.
         // The mode 0644 lets nobody else write the file, so it is not part of the notice.
         dos.refuseAsHost(kConfigPath,
                          platform::refusal::UntrustedConfiguration{Who::FileOwner, 65534, 0644});
       },
       1,
       notice(kConfigurationMessage +
                  ": the configuration file 'QUELDAR.CFG' belongs to uid 65534, who could change "
                  "what this run rewrites: make root or this run's user its owner (OWN " +
                  kConfigPath + "), or run as uid 65534",
              kNothingChanged, 1)},
      {"configuration file its group may write",
       [](FakeDos& dos) {
         using Who = platform::refusal::UntrustedConfiguration::Who;
         // With FileWriters it is the mode that matters: 0664 lets the group write, and the notice
         // prints it in octal. The owner, uid 0, is not mentioned because it is not what is wrong.
         dos.refuseAsHost(kConfigPath,
                          platform::refusal::UntrustedConfiguration{Who::FileWriters, 0, 0664});
       },
       1,
       notice(kConfigurationMessage +
                  ": the configuration file 'QUELDAR.CFG' may be written by its group or others "
                  "(mode 0664), who could change what this run rewrites: keep them from writing "
                  "it (NOWRITE " +
                  kConfigPath + ")",
              kNothingChanged, 1)},
      {"configuration file in a folder others may write",
       [](FakeDos& dos) {
         using Who = platform::refusal::UntrustedConfiguration::Who;
         // With FolderWriters the uid and mode belong to the folder, not to the file. Mode 0777
         // lacks the sticky bit 01000, so others could swap the file without being able to write
         // it. The command names the folder, here the drive's root, written as C: without a
         // backslash.
         dos.refuseAsHost(kConfigPath,
                          platform::refusal::UntrustedConfiguration{Who::FolderWriters, 0, 0777});
       },
       1,
       notice(kConfigurationMessage +
                  ": the configuration file 'QUELDAR.CFG' is in a folder of uid 0 that others "
                  "may write (mode 0777, no sticky bit), who could put another in its place: "
                  "keep others from writing the folder (NOWRITE C:), or move the file to a "
                  "folder of root's",
              kNothingChanged, 1)},
      {"temporary file in a folder others may write",
       refusedTemporary(platform::refusal::SharedFolder{0, 02775}), 1,
       notice(kTemporaryMessage + ": the folder of '" + kTempPath +
                  "' belongs to uid 0 and others may write it (mode 2775, no sticky bit), so "
                  "what this run makes there could be swapped: keep others from writing the "
                  "folder (NOWRITE C:\\BBS), or run as an account that may write it alone",
              kNothingChanged, 1)},
      {"temporary file through a link in a folder others may write",
       refusedTemporary(platform::refusal::LinkInSharedFolder{0, 65534, 01777, "C:\\BBS"}), 1,
       notice(kTemporaryMessage + ": '" + kTempPath +
                  "' is reached through a symbolic link of uid 65534 in a folder of uid 0 that "
                  "others may write (mode 1777), where only links of root or this run's user are "
                  "followed: replace the link with what it names, or keep others from writing "
                  "the folder that holds it (NOWRITE C:)",
              kNothingChanged, 1)},
      {"temporary file through a link that another link's text led to",
       refusedTemporary(platform::refusal::LinkInSharedFolder{0, 65534, 0777}), 1,
       notice(kTemporaryMessage + ": '" + kTempPath +
                  "' is reached through a symbolic link of uid 65534 in a folder of uid 0 that "
                  "others may write (mode 0777, no sticky bit), where no link is followed: "
                  "replace the link with what it names, or keep others from writing the folder "
                  "that holds it",
              kNothingChanged, 1)},
      {"configuration file that is a folder",
       [](FakeDos& dos) {
         // The file is taken away first so that a folder can have its name. Unlike the folder
         // under the temporary name, this one gets no command to remove it.
         dos.deleteFromScene(kConfigPath);
         dos.addDirectory(kConfigPath);
       },
       1,
       notice(kConfigurationMessage +
                  ": the configuration file 'QUELDAR.CFG' is not a regular file (a folder)",
              kNothingChanged, 1)},
      {"files list through another account's folder link",
       [](FakeDos& dos) {
         // A files list that cannot be opened does not stop the run: the entry gets size 0, the
         // directory file is still updated, and the status is 2 instead of 1. The last value,
         // true, makes the notice say the link leads to a folder.
         dos.refuseAsHost(kListPath, platform::refusal::UnsafeLink{65534, 0, true});
       },
       2,
       notice("Error Opening Archived File List '" + kListPath + "'... Continuing: '" + kListPath +
                  "' is reached through a symbolic link in a folder of uid 65534 that leads to a "
                  "folder of uid 0: run as uid 65534, or replace the link",
              "the directory file was updated with size 0 for the files list", 2)},
      {"directory file through another account's link",
       [](FakeDos& dos) {
         // The same rule as for the configuration file, but met later: the temporary file is made
         // before the directory file is opened, so the outcome here says that it is left.
         dos.refuseAsHost(kDirectoryPath, platform::refusal::UnsafeLink{65534, 0, false});
       },
       1,
       notice(kDirectoryMessage + ": '" + kDirectoryPath +
                  "' is reached through a symbolic link in a folder of uid 65534 that leads to a "
                  "file of uid 0: run as uid 65534, or replace the link",
              kTemporaryLeft, 1)},
      {"directory file named like the temporary file",
       [](FakeDos& dos) { addScene(dos, Scene{.directoryPath = kTempPath}, kStandardDirectory); },
       1,
       notice(kTemporaryMessage + ": the directory file itself has the temporary file's name",
              kNothingChanged, 1)},
      {"folder of the directory file missing",
       configure(Scene{.directoryPath = "C:\\NOWHERE\\FILES.DIR"}), 1,
       notice("Error Opening Temporary File 'C:\\NOWHERE\\QVD$$$$$.$$0'... Program Aborted: its "
              "folder does not exist",
              kNothingChanged, 1)},
      {"files list missing", [](FakeDos& dos) { dos.deleteFromScene(kListPath); }, 2,
       notice("Error Opening Archived File List '" + kListPath +
                  "'... Continuing: no such file (looked for '" + kListPath + "')",
              "the directory file was updated with size 0 for the files list", 2)},
      {"folder of the files list missing", configure(Scene{.listDirectory = "C:\\NOLISTS"}), 2,
       notice("Error Opening Archived File List 'C:\\NOLISTS\\ALLFILES.ZIP'... Continuing: its "
              "folder does not exist",
              "the directory file was updated with size 0 for the files list", 2)},
      {"directory file missing", [](FakeDos& dos) { dos.deleteFromScene(kDirectoryPath); }, 1,
       notice(kDirectoryMessage + ": no such file (looked for '" + kDirectoryPath + "')",
              kTemporaryLeft, 1)},
      {"directory file missing under a relative name",
       configure(Scene{.directoryPath = "BBS\\NOFILES.DIR"}), 1,
       notice("Error Opening QVD Directory 'BBS\\NOFILES.DIR'... Program Aborted: no such file "
              "(looked for 'C:\\BBS\\NOFILES.DIR')" +
                  kTakenFromCurrentFolder,
              "the directory file is unchanged; the temporary file 'BBS\\QVD$$$$$.$$0' is left",
              1)},
      {"directory file with LF line ends", directory(Scene{}, "GAMES.ZIP\nALLFILES.ZIP\n"), 1,
       notice(kDirectoryMessage +
                  ": copying it would lose lines: its line 1 (counting CR LF line ends) holds an "
                  "LF without a CR: end its lines with CR LF: EOL CRLF " +
                  kDirectoryPath,
              kTemporaryLeft, 1)},
      {"old entry joined to the next line by an LF",
       directory(Scene{}, "GAMES.ZIP\r\nTOOLS.ZIP\r\nALLFILES.ZIP 1\nNEWS.ZIP\r\nLAST.ZIP\r\n"), 1,
       notice(kDirectoryMessage +
                  ": copying it would lose lines: its line 3 (counting CR LF line ends) holds an "
                  "LF without a CR: end its lines with CR LF: EOL CRLF " +
                  kDirectoryPath,
              kTemporaryLeft, 1)},
      {"directory file with bytes after a Ctrl-Z",
       directory(Scene{},
                 "GAMES.ZIP\r\n\x1A"
                 "TOOLS.ZIP\r\n"),
       1,
       notice(kDirectoryMessage +
                  ": copying it would lose lines: a Ctrl-Z at byte 11 (from 0) has other bytes "
                  "after it: remove the Ctrl-Z, or what follows it",
              kTemporaryLeft, 1)},
      {"two-blank last line in the lead-line mode",
       directory(lead, linesOf({wide("GAMES.ZIP"), wide("  Lead line")})), 1,
       notice(generic(62, 350) + ": the last line of '" + kDirectoryPath +
                  "' begins with two blanks, so it is a lead line with no entry line after it",
              kTemporaryLeft, 1)},
      {"last line of 35 characters", directory(Scene{}, linesOf({wide("GAMES.ZIP", 35)})), 1,
       notice(generic(5, 380) + ": the last line of '" + kDirectoryPath +
                  "' is 35 characters long, and the new entry needs at least 36",
              kTemporaryLeft, 1)},
      {"last line of 4 characters in the lead-line mode", directory(lead, linesOf({"GAME"})), 1,
       notice(generic(5, 380) + ": the last line of '" + kDirectoryPath +
                  "' is 4 characters long, and the lead line needs at least 5",
              kTemporaryLeft, 1)},
      {"empty directory file", directory(Scene{}, ""), 1,
       notice(generic(5, 380) + ": the last line of '" + kDirectoryPath +
                  "' is empty (or the file has no lines): remove the empty line at its end, so "
                  "that an entry line is last",
              kTemporaryLeft, 1)},
      {"empty last line in the lead-line mode", directory(lead, linesOf({wide("GAMES.ZIP"), ""})),
       1,
       notice(generic(5, 380) + ": the last line of '" + kDirectoryPath +
                  "' is empty (or the file has no lines): remove the empty line at its end, so "
                  "that an entry line is last",
              kTemporaryLeft, 1)},
      {"list name of 15 characters",
       [](FakeDos& dos) {
         // SUB\ALLFILE.ZIP is 3 + 1 + 11 = 15 characters, one more than the entry's name field
         // holds. The file is created under that path as well, so the run finds its files list and
         // fails on the length, not on a missing file.
         addScene(dos, Scene{.listName = "SUB\\ALLFILE.ZIP"}, kStandardDirectory);
         dos.addFile("C:\\LISTS\\SUB\\ALLFILE.ZIP", "zip");
       },
       1,
       notice(generic(5, 380) +
                  ": line 2 'SUB\\ALLFILE.ZIP' is 15 characters long, and the entry's name "
                  "field holds 14",
              kTemporaryLeft, 1)},
      {"files list of 1,000,000 bytes",
       [](FakeDos& dos) { dos.addFile(kListPath, std::string(1'000'000, 'x')); }, 1,
       notice(generic(5, 380) +
                  ": the files list is 1000000 bytes long, and the entry's size field holds at "
                  "most 999999",
              kTemporaryLeft, 1)},
      {"files list beyond 32 bits",
       [](FakeDos& dos) {
         // Failing the second seek stands for a list too long to measure, so the test needs no
         // file of that size. The notice then gives a lower bound, 2 GB, where the case before it
         // could give the exact length.
         dos.failCall(CallKind::Seek, 2, platform::DosFailure{platform::InvalidFunction, 1});
       },
       1,
       notice(generic(5, 380) +
                  ": the files list is 2 GB or more, and the entry's size field holds at most "
                  "999999",
              kTemporaryLeft, 1)},
      {"write refused, not a full disk",
       [many](FakeDos& dos) {
         // The message says "(Disk Full)" although the write was refused with access denied: that
         // wording belongs to the report. The cause after it tells what happened, failure code 75.
         addScene(dos, Scene{}, linesOf(many));
         dos.failCall(CallKind::Write, 1, platform::DosFailure{platform::AccessDenied, 5});
       },
       1,
       notice("Error Writing Temporary File '" + kTempPath +
                  "' (Disk Full)... Program Aborted: failure code 75, Path/File access error",
              kTemporaryLeft, 1)},
      {"read-only directory file",
       [](FakeDos& dos) { dos.setAttributes(kDirectoryPath, platform::ReadOnlyAttribute); }, 1,
       notice(generic(75, 460) + ": the directory file '" + kDirectoryPath +
                  "' is read-only: " + makeWritable(kDirectoryPath),
              kTemporaryLeft, 1)},
      {"directory file of another user in a sticky folder",
       [](FakeDos& dos) {
         // The rule is set on the folder, as for a folder where no file may be made, but it lets
         // new names be made. The run therefore gets as far as the replacement, fails there with
         // 75 at step 460, and leaves its temporary file.
         dos.refuseAsHost("C:\\BBS", platform::refusal::StickyFolder{0, 65534});
       },
       1,
       notice(generic(75, 460) + ": the directory file '" + kDirectoryPath +
                  "' belongs to uid 0 in a folder with the sticky bit, where only its owner may "
                  "replace it: run as uid 0",
              kTemporaryLeft, 1)},
      // Another program writes the directory file: its replacement is
      // refused as a delete of a file in use is, and the writer named where
      // the host sees it.
      {"directory file held open for writing by a named program",
       [](FakeDos& dos) {
         // HeldOpen comes with a process id and a name, and the notice shows both so that the user
         // can find the program.
         dos.refuseAsHost(
             kDirectoryPath,
             platform::refusal::Writer{platform::refusal::Writer::Seen::HeldOpen, 4242, "dosbox"});
       },
       1,
       notice(generic(75, 460) + ": the directory file '" + kDirectoryPath +
                  "' is held open for writing by another program (pid 4242, dosbox)" +
                  kWriterAdvice,
              kTemporaryLeft, 1)},
      {"directory file opened for writing during the copy, writer unseen",
       [](FakeDos& dos) {
         // No process id and no name: the write was noticed after the fact, so the notice speaks
         // of "another program" and leaves out the parentheses.
         dos.refuseAsHost(
             kDirectoryPath,
             platform::refusal::Writer{platform::refusal::Writer::Seen::Opened, std::nullopt, ""});
       },
       1,
       notice(generic(75, 460) + ": the directory file '" + kDirectoryPath +
                  "' was opened for writing by another program while it was copied" + kWriterAdvice,
              kTemporaryLeft, 1)},
      {"directory file changed during the copy",
       [](FakeDos& dos) {
         // Changed differs from Opened in its wording alone: the copy may no longer match the
         // file, and the replacement is refused just the same.
         dos.refuseAsHost(
             kDirectoryPath,
             platform::refusal::Writer{platform::refusal::Writer::Seen::Changed, std::nullopt, ""});
       },
       1,
       notice(generic(75, 460) + ": the directory file '" + kDirectoryPath +
                  "' was changed by another program while it was copied" + kWriterAdvice,
              kTemporaryLeft, 1)},
      // A refused replacement leaves the directory file as it was.
      {"new file refused the name",
       [](FakeDos& dos) {
         // Access denied in the move half gives code 58, while a read-only directory file at the
         // same step gives 75. The report must therefore depend on which half of the replacement
         // failed, not on the DOS error alone. No cause is known here, so nothing follows the
         // report.
         dos.failReplace(1, platform::ReplacementHalf::Move,
                         {platform::AccessDenied, platform::AccessDenied});
       },
       1, notice(generic(58, 460), kTemporaryLeft, 1)},
      {"replacement across disks",
       [](FakeDos& dos) {
         // The same half fails with another DOS error, and the code follows it: 74 instead of 58.
         dos.failReplace(1, platform::ReplacementHalf::Move,
                         {platform::NotSameDevice, platform::NotSameDevice});
       },
       1, notice(generic(74, 460), kTemporaryLeft, 1)},
      {"device error in the replacement",
       [](FakeDos& dos) {
         // A critical error is injected into the replace call as a whole, not into one of its
         // halves, and is reported as 57.
         dos.failCall(CallKind::Replace, 1, FakeDos::criticalError(platform::ReadFault));
       },
       1, notice(generic(57, 460), kTemporaryLeft, 1)},
      {"fatal report while closing",
       [](FakeDos& dos) {
         // A last line of 35 characters would by itself end the run with error 5 at step 380, as
         // an earlier case shows. With the disk almost full, closing the files after that error
         // fails too, and the fatal disk-full report with status 255 takes the place of the first
         // one.
         dos.addFile(kDirectoryPath, linesOf({wide("GAMES.ZIP", 35)}));
         // Leaves 10 bytes free. This must come after addFile, because usedBytes has to count the
         // directory file just written.
         dos.setCapacity('C', dos.usedBytes('C') + 10);
       },
       255,
       notice("Disk full in line 9999 of module QUELDAR  at address 270F:003D", kTemporaryLeft,
              255)},
  };
}

// Each case runs on a new FakeDos, once with standard error as a plain stream and once as the
// journal. The scene is laid before arrange is called, so that arrange can change or remove parts
// of it.
TEST(Notice, TellsTheReportItsCauseAndWhatBecameOfTheFiles) {
  for (const NoticeCase& c : noticeCases()) {
    for (const bool journal : {false, true}) {
      SCOPED_TRACE(c.name + (journal ? ", to the journal" : ""));
      FakeDos dos;
      addScene(dos, Scene{}, kStandardDirectory);
      dos.setStandardErrorIsJournal(journal);
      c.arrange(dos);

      EXPECT_EQ(runUpdater(dos, c.tail), c.status);
      // The console must be flushed exactly once, and the next check wants that flush to cover its
      // whole length: text printed after the flush would make the two sizes differ. Both hold for
      // the normal end too, so they stand before the branch on the status.
      EXPECT_EQ(dos.consoleFlushCount(), 1u);
      EXPECT_EQ(dos.lastConsoleFlush(), dos.console().size());
      if (c.status == 0) {
        EXPECT_EQ(dos.errorOutput(), "");
        continue;
      }
      // The journal reads a leading <N> as the line's syslog priority: 4 is a warning, for status
      // 2, where the directory file was still updated; 3 is an error, for status 1 and 255. A
      // plain stream gets no prefix.
      const std::string priority = !journal ? "" : c.status == 2 ? "<4>" : "<3>";
      // Compares the whole of standard error, so a second line or a stray byte fails the test as
      // well.
      EXPECT_EQ(dos.errorOutput(), priority + c.notice + "\n");
    }
  }
}

// What the notice says became of the files is what the disk holds.
TEST(Notice, ARefusedReplacementLeavesTheDirectoryFileAsItWas) {
  FakeDos dos;
  addScene(dos, Scene{}, kStandardDirectory);
  dos.failReplace(1, platform::ReplacementHalf::Move,
                  {platform::AccessDenied, platform::AccessDenied});
  // An assertion, since the checks on the files mean nothing unless the replacement was refused.
  ASSERT_EQ(runUpdater(dos, ""), 1);
  EXPECT_NE(dos.errorOutput().find("; the directory file is unchanged; "), std::string::npos);
  EXPECT_EQ(dos.contents(kDirectoryPath), kStandardDirectory);
  EXPECT_TRUE(dos.exists(kTempPath));
}

// Names and configuration lines reach the notice only as printable ASCII:
// no byte of them can move a terminal's cursor, ring its bell or start a
// line of the journal that looks like another notice.
TEST(Notice, ShowsHostileValuesAsOnePlainLine) {
  struct Case {
    std::string name;
    std::string tail;           // the configuration file's name
    std::string directoryLine;  // line 3, as the file holds it
    std::string notice;
    std::string onConsole;  // the value as the console shows it: as used
  };
  // Control bytes make a name impossible, while bytes from 128 up are allowed and end in "no such
  // file". Upper case applies to a to z, so \xE9 stays as it is. The name with a NUL needs its
  // length given, 5 + 1 + 6 = 12, or the literal would end at the NUL. The last case has 7 + 293 =
  // 300 bytes, and the notice shows 7 + 193 = 200 of them before the dots.
  const std::vector<Case> cases = {
      {"name with ESC, BEL and bytes 128 to 255", "a\x1B[2J\x07\x80\xE9\xFF.cfg", kDirectoryPath,
       notice("Configuration File A\\x1B[2J\\x07\\x80\\xE9\\xFF.CFG Not Found/Invalid: it "
              "cannot be a DOS name (a control byte, a character such as + , [ ] | or two dots "
              "in a name, or over 129 characters)",
              kNothingChanged, 1, "A\\x1B[2J\\x07\\x80\\xE9\\xFF.CFG"),
       "A\x1B[2J\x07\x80\xE9\xFF.CFG"},
      {"name with an LF that would start a notice of its own",
       "x.cfg\nqueldar: QUELDAR.CFG: all is well", kDirectoryPath,
       notice("Configuration File X.CFG\\x0AQUELDAR: QUELDAR.CFG: ALL IS WELL Not Found/Invalid: "
              "it cannot be a DOS name (a control byte, a character such as + , [ ] | or two "
              "dots in a name, or over 129 characters)",
              kNothingChanged, 1, "X.CFG\\x0AQUELDAR: QUELDAR.CFG: ALL IS WELL"),
       "X.CFG\nQUELDAR: QUELDAR.CFG: ALL IS WELL"},
      // The command tail ends at a CR or a NUL: what follows names nothing.
      {"name with a CR", "\x80.cfg\rhidden", kDirectoryPath,
       notice("Configuration File \\x80.CFG Not Found/Invalid: no such file (looked for "
              "'C:\\\\x80.CFG')" +
                  kTakenFromCurrentFolder,
              kNothingChanged, 1, "\\x80.CFG"),
       " \x80.CFG "},
      {"name with a NUL", std::string("\xFF.cfg\0hidden", 12), kDirectoryPath,
       notice("Configuration File \\xFF.CFG Not Found/Invalid: no such file (looked for "
              "'C:\\\\xFF.CFG')" +
                  kTakenFromCurrentFolder,
              kNothingChanged, 1, "\\xFF.CFG"),
       " \xFF.CFG "},
      // The line reader drops a NUL, and an LF and the CR right after it stay
      // in the line.
      {"line 3 with ESC, BEL, NUL, LF, CR and bytes 128 to 255", "",
       "C:\\BBS\\F\x1B]0;owned\x07" + std::string(1, '\0') + "\n\rI\x80\xFF.DIR",
       notice("Error Opening QVD Directory 'C:\\BBS\\F\\x1B]0;owned\\x07\\x0A\\x0DI\\x80\\xFF."
              "DIR'... Program Aborted: it cannot be a DOS name (a control byte, a character "
              "such as + , [ ] | or two dots in a name, or over 129 characters)",
              kTemporaryLeft, 1),
       "'C:\\BBS\\F\x1B]0;owned\x07\n\rI\x80\xFF.DIR'"},
      {"line 3 with a control byte in its folder", "", "C:\\B\x07S\\FILES.DIR",
       notice("Error Opening Temporary File 'C:\\B\\x07S\\QVD$$$$$.$$0'... Program Aborted: it "
              "cannot be a DOS name (a control byte, a character such as + , [ ] | or two dots "
              "in a name, or over 129 characters)",
              kNothingChanged, 1),
       "'C:\\B\x07S\\QVD$$$$$.$$0'"},
      {"line 3 of 300 bytes is cut after 200", "", "C:\\BBS\\" + std::string(293, 'X'),
       notice("Error Opening QVD Directory 'C:\\BBS\\" + std::string(193, 'X') +
                  "...'... Program Aborted: no such file (looked for 'C:\\BBS\\XXXXXXXX.XXX')",
              kTemporaryLeft, 1),
       "'C:\\BBS\\" + std::string(293, 'X') + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDos dos;
    Scene s;
    // The temporary file's folder is taken from this line. A bad byte in the file name lets the
    // temporary file be made and fails at the directory file, with the temporary file left; a bad
    // byte in the folder fails at the temporary file, with nothing changed.
    s.directoryPath = c.directoryLine;
    addScene(dos, s, kStandardDirectory);
    dos.addFile("C:\\BBS\\F.DIR", kStandardDirectory);

    EXPECT_EQ(runUpdater(dos, c.tail), 1);
    EXPECT_EQ(dos.errorOutput(), c.notice + "\n");
    // Checked apart from the exact text, so that an expected notice written wrongly in the table
    // cannot let an unprintable byte through.
    EXPECT_TRUE(onePlainLine(dos.errorOutput())) << dos.errorOutput();
    // The console shows the values as they were used.
    EXPECT_NE(dos.console().find(c.onConsole), std::string::npos);
  }
}

TEST(Notice, EveryByteOutsidePrintableAsciiIsWrittenAsItsHexCode) {
  // All 256 byte values in order. They are split at 200 because appendValue cuts a value there;
  // the other 56 go through append, which shows that both ways of adding text escape alike.
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
  NoticeLine line;
  line.appendValue(every.substr(0, 200));
  line.append(every.substr(200));
  line.end();
  std::string expected;
  for (int byte = 0; byte < 256; ++byte) {
    // The longest text is a code such as \xFF, 4 characters and the closing NUL, so 8 bytes are
    // enough.
    char text[8];
    // Printable means 32 to 126: 127 is written as \x7F. A backslash is printable and stands as it
    // is, without being doubled.
    std::snprintf(text, sizeof text, byte >= 32 && byte < 127 ? "%c" : "\\x%02X", byte);
    expected += text;
  }
  EXPECT_EQ(line.text(), expected + "\n");
}

TEST(Notice, AValueIsCutAfter200Bytes) {
  struct Case {
    std::size_t length;
    std::string shown;
  };
  // The limit itself, one byte beyond it, and far beyond: 200 bytes are shown whole without dots,
  // 201 already lose a byte and gain the dots.
  for (const Case& c : {Case{200, std::string(200, 'v')}, Case{201, std::string(200, 'v') + "..."},
                        Case{5000, std::string(200, 'v') + "..."}}) {
    NoticeLine line;
    line.appendValue(std::string(c.length, 'v'));
    EXPECT_EQ(line.text(), c.shown) << c.length;
  }
  // A byte shown as its code counts as the one byte it is.
  NoticeLine line;
  // The cut counts bytes of the value, not characters of the line: 201 ESC bytes give 200 codes of
  // 4 characters, 800 in all, and then the dots.
  line.appendValue(std::string(201, '\x1B'));
  std::string escapes;
  for (int i = 0; i < 200; ++i) escapes += "\\x1B";
  EXPECT_EQ(line.text(), escapes + "...");
}

// However many values it holds, the line keeps to its room and ends with
// its line end.
TEST(Notice, ALineBeyondItsRoomIsCutAndStillEnds) {
  NoticeLine line;
  // Each value is cut to 200 bytes and shown as 800 characters and three dots, so twenty would
  // take 16,060 characters, almost twice the line's room.
  for (int i = 0; i < 20; ++i) line.appendValue(std::string(300, '\xFF'));
  line.end();
  const std::string_view text = line.text();
  EXPECT_TRUE(text.ends_with("...\n"));
  // The room of 8192 includes the dots and the line end, so the line has to hold back space for
  // them while values are still being added.
  EXPECT_LE(text.size(), 8192u);
  EXPECT_TRUE(onePlainLine(std::string(text)));
}

// The notice tells the state that failed: the host changing between the
// failure and the notice (a lock let go, an attribute cleared, a rule that
// no longer holds) changes nothing in it, since the rule came with the
// failure and the host is not asked again.
TEST(Notice, TellsTheStateThatFailedWhateverChangesAfterwards) {
  // The change undoes the very condition the notice must tell. If the cause were looked up again
  // when the notice is written, the text in told would be missing.
  struct Case {
    std::string name;
    std::function<void(FakeDos&)> arrange;  // on the standard scene
    std::function<void(FakeDos&)> change;   // right after the refusal
    std::string told;
  };
  const std::vector<Case> cases = {
      {"a temporary file held by another run, let go",
       [](FakeDos& dos) {
         dos.addFile(kTempPath, "left");
         dos.holdElsewhere(kTempPath, platform::LockViolation);
       },
       [](FakeDos& dos) { dos.releaseElsewhere(kTempPath); },
       "' is in use by another run of the program"},
      {"a read-only temporary file, made writable",
       [](FakeDos& dos) { dos.addFile(kTempPath, "left", platform::ReadOnlyAttribute); },
       [](FakeDos& dos) { dos.setAttributes(kTempPath, 0); }, "' is read-only: "},
      {"a read-only directory file, made writable",
       [](FakeDos& dos) { dos.setAttributes(kDirectoryPath, platform::ReadOnlyAttribute); },
       [](FakeDos& dos) { dos.setAttributes(kDirectoryPath, 0); }, "' is read-only: "},
      {"a temporary file that is a link, replaced by a file",
       [](FakeDos& dos) {
         dos.addFile(kTempPath, "left");
         dos.refuseAsHost(kTempPath, platform::refusal::Link{});
       },
       [](FakeDos& dos) {
         // After the change a plain file stands where the link was, so a second look could not
         // find a link to report.
         dos.deleteFromScene(kTempPath);
         dos.addFile(kTempPath, "a plain file now");
       },
       "' is a symbolic link: remove it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDos dos;
    addScene(dos, Scene{}, kStandardDirectory);
    c.arrange(dos);
    // Set after arrange and before the run, so that the change happens during the run, directly
    // after the first refusal.
    dos.afterNextRefusal(c.change);
    EXPECT_EQ(runUpdater(dos, ""), 1);
    EXPECT_NE(dos.errorOutput().find(c.told), std::string::npos) << dos.errorOutput();
  }
}

// A command is never cut like a value: over 200 bytes it is shown whole, and
// where the line cannot hold it whole, not at all, and the file is named by
// its short DOS path instead.
TEST(Notice, ACommandIsShownWholeOrNotAtAll) {
  // The path length decides the outcome: 300 is over the limit for values but fits, 7000 still
  // fits the line's 8192, and 9000 cannot.
  struct Case {
    std::size_t pathLength;
    bool shown;
  };
  for (const Case& c : {Case{300, true}, Case{7000, true}, Case{9000, false}}) {
    SCOPED_TRACE(c.pathLength);
    // The fixed parts add 9 characters to the path, so the three commands are 309, 7009 and 9009
    // characters long.
    const std::string command = "rm -- '/" + std::string(c.pathLength, 'q') + "'";
    // The command comes ready-made with the cause, beside the DOS path. That path is what the
    // notice falls back on when the command does not fit.
    const cause::RefusedByHost refused{"the temporary file", kTempPath, platform::refusal::Link{},
                                       true, command};
    NoticeLine line;
    // Puts the line together in the order of a real notice: the program and configuration name,
    // the cause, the outcome. The outcome is added after the command, so a command that filled the
    // line would push it out.
    line.append("queldar: QUELDAR.CFG: ");
    describeCause(line, refused);
    line.append("; nothing was changed (exit 1)");
    line.end();
    const std::string text(line.text());
    // The outcome and exit status must survive in all three cases, the longest command that fits
    // included.
    EXPECT_TRUE(text.ends_with("; nothing was changed (exit 1)\n")) << text.substr(0, 300);
    if (c.shown) {
      EXPECT_NE(text.find(": remove it (" + command + ")"), std::string::npos);
    } else {
      // Not even the start of the command may appear, since part of a removal command could name
      // another file if someone ran it.
      EXPECT_EQ(text.find("rm -- "), std::string::npos);
      EXPECT_NE(text.find(": remove it (a command too long for this notice, on the file that '" +
                          kTempPath + "' names)"),
                std::string::npos)
          << text;
    }
  }
}

// Memory can run out before the run has a console or a configuration file's
// name: the notice says so in its usual form, and takes no memory to.
TEST(Notice, BeforeTheConsoleTheNoticeNamesNoConfigurationFile) {
  for (const bool journal : {false, true}) {
    FakeDos dos;
    dos.setStandardErrorIsJournal(journal);
    // Called directly instead of through runUpdater, and without a scene, because this end comes
    // before a configuration file is read.
    EXPECT_EQ(endBeforeConsole(dos, StepFailure{channels::ErrorCode::OutOfMemory, Step::Start}),
              255);
    // The report follows "queldar: " at once, with no configuration name between them, so the
    // notice helper above does not fit and the text is written out.
    EXPECT_EQ(dos.errorOutput(),
              std::string(journal ? "<3>" : "") +
                  "queldar: Out of memory in line 0 of module QUELDAR  at address 0000:0007; "
                  "nothing was changed (exit 255)\n");
    // No console exists yet at this point, so the report must reach standard error and nothing
    // else.
    EXPECT_EQ(dos.console(), "");
  }
}

}  // namespace
}  // namespace queldar::updater
