// The notice of the real program for each refusal by a rule of the host's
// own, run as root and, where it is another account's run that is refused,
// as that account: the rule, the place and the fix in one line. A dry run of
// the same board refuses with the same report and exit status, and changes
// nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/Board.h"
#include "e2e/ChildRun.h"
#include "notice_text.h"

namespace queldar::e2e {
namespace {

// Runs the program on boards laid out so that a rule of the host or of the program refuses them,
// and compares its standard error with the whole expected text. Each row of a table pairs a
// function that lays out the trouble with one that builds the notice for that board's paths. For
// each row the fixture writes two boards alike, runs one for real and one dry, and holds the two
// reports against each other once the real board's paths are replaced by the dry one's. The table
// needs root, to make files of uid 65534 and to run as it. A last test runs the command a notice
// prints and then the program again.
constexpr uid_t kOther = 65534;

const std::string kTemporaryReport =
    "Error Opening Temporary File '" + std::string(kTemporaryName) + "'... Program Aborted";
const std::string kTemporaryIs = "the temporary file '" + std::string(kTemporaryName) + "'";
// The ending when the run is refused before it has made a temporary file of its own. It holds the
// line end, so a notice is compared to its last byte.
const std::string kNothingChanged = "; nothing was changed (exit 1)\n";
// The ending when the directory file is what is refused, at its opening or at its replacement: by
// then the temporary file has been made, and it stays.
const std::string kTemporaryLeft = "; the directory file is unchanged; the temporary file '" +
                                   std::string(kTemporaryName) + "' is left (exit 1)\n";

// The path as one word for the shell, as the notices print it in their commands. The single quotes
// matter: without them a shell would turn each $$ in the temporary file's name into its process
// id. A single quote within the path is not escaped, so paths must hold none.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// What a board needs around a run of its own: files that must stay where
// they are for as long as the run goes, undone when the board goes.
struct Scene {
  Board board;
  ScratchDirectory secret;      // root's own folder, which only root may enter
  ScratchDirectory configHome;  // root's folder of the configuration
  // The descriptor that keeps a lock on the temporary file while the runs go; -1 when the case
  // holds none.
  int heldFd = -1;
  // Set once the bind mount over the board's folder stands, so the destructor unmounts only what
  // was mounted.
  bool mounted = false;
  // This body runs before the members are destroyed, so the lock and the mount are gone by the
  // time the board's own destructor runs. MNT_DETACH takes the mount away even if something still
  // uses it.
  ~Scene() {
    if (heldFd >= 0) ::close(heldFd);
    if (mounted) ::umount2(board.root.c_str(), MNT_DETACH);
  }
};

// One row of the table. Both functions take the Scene because paths differ from board to board:
// the same row lays out the real board and the dry one, and its notice is built only after the
// run.
struct RefusalCase {
  // Also the name of the test, with each character other than a letter or digit turned into '_',
  // so two rows must still differ after that.
  std::string name;
  // Lays out what the run meets, on a board already written.
  std::function<void(Scene&)> arrange;
  bool asOther;  // the run goes as kOther
  // 1 where the run stops, 2 where it goes on without the files list.
  int status;
  // The notice of the real run.
  std::function<std::string(const Scene&)> notice;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusalCase. Without it a failure would print the row as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

// The board belongs to the other account, which may write all of it; its
// configuration stays root's, in root's folder, unless the case lays it out.
void giveBoardToOther(Scene& s, bool configurationToo = false) {
  // Left in the board, the configuration would be handed over by the walk below and refused for
  // its owner, before the run came to the rule the case is about.
  if (!configurationToo) s.board.configurationIn(s.configHome);
  // lchown changes a link itself and not what it leads to. The iterator gives what is below the
  // folder but not the folder, which is why the folder has a chown of its own. A failed ASSERT
  // here returns from this helper only; the test looks for it after arrange.
  for (const auto& entry : fs::recursive_directory_iterator(s.board.root))
    ASSERT_EQ(::lchown(entry.path().c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chown(s.board.root.c_str(), kOther, kOther), 0);
  // Only the owner may write the folder now, so these cases turn on whose folder it is, not on one
  // shared with a group.
  ASSERT_EQ(::chmod(s.board.root.c_str(), 0755), 0);
}

// The other account's link at `at` to `target`.
void otherLinks(const fs::path& target, const fs::path& at) {
  // There may be nothing at this name, or a folder with files in it. The result need not be looked
  // at: if something stayed, create_symlink would throw.
  std::error_code ignored;
  fs::remove_all(at, ignored);
  fs::create_symlink(target, at);
  // Root made the link, so it is root's until now. A plain chown would follow it and give away the
  // target, which has to stay root's.
  ASSERT_EQ(::lchown(at.c_str(), kOther, kOther), 0);
}

// The lambdas that use the local helpers and strings capture them by copy, because the notices are
// built long after this function has returned; a capture by reference would dangle.
std::vector<RefusalCase> refusalCases() {
  // Makes a whole notice from the cause alone, for refusals at the temporary file of a board with
  // its plain names. A cause "X is a symbolic link: remove it (...)" comes out as "queldar:
  // QUELDAR.CFG: Error Opening Temporary File '...'... Program Aborted: X is a symbolic link:
  // remove it (...); nothing was changed (exit 1)".
  auto atTemporary = [](const std::function<std::string(const Scene&)>& cause) {
    return [cause](const Scene& s) {
      return "queldar: QUELDAR.CFG: " + kTemporaryReport + ": " + cause(s) + kNothingChanged;
    };
  };
  // The fix offered for something in the way under the temporary name. A folder needs "rmdir",
  // since plain rm does not remove one.
  auto removeIt = [](const Scene& s, const std::string& command = "rm") {
    return ": remove it (" + command + " -- " + quoted(s.board.temporaryFile()) + ")";
  };
  // Begins with the closing quote of the name put before it, and is followed by "folder" or "file"
  // and then runAsOther: "'...\SUB\name' is reached through a symbolic link in a folder of uid
  // 65534 that leads to a folder of uid 0: run as uid 65534, or replace the link". The number is
  // written out and has to agree with kOther.
  const std::string unsafe =
      "' is reached through a symbolic link in a folder of uid 65534 that leads to a ";
  const std::string runAsOther = " of uid 0: run as uid 65534, or replace the link";
  return {
      {"a link under the temporary name",
       [](Scene& s) {
         writeFile(s.board.root / "victim.txt", "precious");
         // The relative target is looked up from the link's own folder, so the link leads to a
         // real file and is refused for being a link, not for leading nowhere.
         fs::create_symlink("victim.txt", s.board.temporaryFile());
       },
       false, 1, atTemporary([=](const Scene& s) {
         return kTemporaryIs + " is a symbolic link" + removeIt(s);
       })},
      {"a second name of root's file under the temporary name",
       [](Scene& s) {
         writeFile(s.board.root / "victim.txt", "precious");
         // Both names are of a regular file of root's, so the link count of 2 is all that is out
         // of place.
         fs::create_hard_link(s.board.root / "victim.txt", s.board.temporaryFile());
       },
       false, 1, atTemporary([=](const Scene& s) {
         return kTemporaryIs + " has 2 names (a hard link)" + removeIt(s);
       })},
      {"another account's file under the temporary name",
       [](Scene& s) {
         writeFile(s.board.temporaryFile(), "theirs");
         // Root could write this file whatever its owner and mode, so the refusal has to come from
         // the program's own rule.
         ASSERT_EQ(::chown(s.board.temporaryFile().c_str(), kOther, kOther), 0);
       },
       false, 1, atTemporary([=](const Scene& s) {
         return kTemporaryIs + " belongs to uid 65534, not to this run's user (uid 0)" +
                removeIt(s) + ", or run as its owner";
       })},
      {"a folder under the temporary name",
       [](Scene& s) { fs::create_directory(s.board.temporaryFile()); }, false, 1,
       atTemporary([=](const Scene& s) {
         return kTemporaryIs + " is not a regular file (a folder)" + removeIt(s, "rmdir");
       })},
      {"a FIFO under the temporary name",
       [](Scene& s) { ASSERT_EQ(::mkfifo(s.board.temporaryFile().c_str(), 0600), 0); }, false, 1,
       atTemporary([=](const Scene& s) {
         return kTemporaryIs + " is not a regular file (a FIFO)" + removeIt(s);
       })},
      {"a temporary file that another run holds",
       [](Scene& s) {
         writeFile(s.board.temporaryFile(), "another run's");
         // Writable by its owner, so the lock is what stops the run and not the read-only rule.
         ASSERT_EQ(::chmod(s.board.temporaryFile().c_str(), 0600), 0);
         // A write lock needs a descriptor open for writing. O_CLOEXEC keeps the started program
         // from inheriting this one, and with it the open file that owns the lock.
         s.heldFd = ::open(s.board.temporaryFile().c_str(), O_RDWR | O_CLOEXEC);
         // Zeroed, so l_start and l_len are 0 and the lock covers the whole file to its end; l_pid
         // must be 0 for this kind of lock.
         struct flock lock {};
         lock.l_type = F_WRLCK;
         lock.l_whence = SEEK_SET;
         // A lock of the open file description, not of the process: it stands until heldFd is
         // closed in ~Scene, and so through the whole run.
         ASSERT_EQ(::fcntl(s.heldFd, F_OFD_SETLK, &lock), 0);
       },
       false, 1, atTemporary([](const Scene&) {
         return kTemporaryIs +
                " is in use by another run of the program: wait for it to end, or check for a "
                "hung run";
       })},
      {"a read-only temporary file",
       [](Scene& s) {
         writeFile(s.board.temporaryFile(), "left");
         // Permission bits do not stop root, so here too the program itself has to look at the
         // mode.
         ASSERT_EQ(::chmod(s.board.temporaryFile().c_str(), 0400), 0);
       },
       false, 1, atTemporary([](const Scene& s) {
         return kTemporaryIs + " is read-only: make it writable: chmod u+w -- " +
                quoted(s.board.temporaryFile());
       })},
      {"a complete directory file under the temporary name",
       [](Scene& s) {
         // The rename leaves no directory file at all, so the file under the temporary name may be
         // the only copy.
         fs::rename(s.board.directoryFile, s.board.temporaryFile());
         // Last written at 04:12:31 local time on 3 January 2027.
         struct tm local {};
         // Years count from 1900, so 127 is 2027; tm_mon stays 0, which is January.
         local.tm_year = 127;
         local.tm_mday = 3;
         local.tm_hour = 4;
         local.tm_min = 12;
         local.tm_sec = 31;
         // Lets mktime work out whether summer time holds on that day in the local zone.
         local.tm_isdst = -1;
         const struct timespec times[2] = {{::mktime(&local), 0}, {::mktime(&local), 0}};
         // The second of the two times is that of the last change, which the notice shows to the
         // minute: 04:12:31 reads 04:12.
         ASSERT_EQ(::utimensat(AT_FDCWD, s.board.temporaryFile().c_str(), times, 0), 0);
       },
       false, 1, atTemporary([](const Scene& s) {
         // The size is read when the notice is built, after the run; that works because the
         // refused run leaves the file where it was. The mv goes to FILES.DIR as the configuration
         // spells it, and its -n keeps it from overwriting a directory file that has come back
         // meanwhile.
         return "the directory file 'FILES.DIR' is missing, and " + kTemporaryIs + " (" +
                std::to_string(fs::file_size(s.board.temporaryFile())) +
                " bytes, written 2027-01-03 04:12, not ending with the files list's entry) is "
                "most likely left by a run that failed: if it is a complete directory file (it "
                "ends with the files list's "
                "entry), put it back (mv -n " +
                quoted(s.board.temporaryFile()) + " " + quoted(s.board.root / "FILES.DIR") +
                "); otherwise remove it (rm -- " + quoted(s.board.temporaryFile()) + ")";
       })},
      {"a folder that the run's user may not write",
       [](Scene& s) { ASSERT_EQ(::chmod(s.board.root.c_str(), 0755), 0); }, true, 1,
       atTemporary([](const Scene&) {
         // The folder is root's with mode 0755, which gives uid 65534 no right to write. The run
         // has to go as that account, since such bits would not hold root back.
         return "this run's user (uid 65534) may not make or remove names in the folder of '" +
                std::string(kTemporaryName) +
                "', which belongs to uid 0: run as a user who may, or change the folder's "
                "permissions";
       })},
      {"a folder on a read-only file system",
       [](Scene& s) {
         // Mounting the folder onto itself makes it a mount of its own, which can then be made
         // read-only without touching the file system around it.
         s.mounted =
             ::mount(s.board.root.c_str(), s.board.root.c_str(), nullptr, MS_BIND, nullptr) == 0;
         // Even root may be refused a mount, as in a container. The skip returns from this lambda
         // only; the test sees it through IsSkipped().
         if (!s.mounted) GTEST_SKIP() << "cannot mount a folder here";
         // A second call is needed because Linux does not apply MS_RDONLY while making a bind
         // mount. `mounted` is already set, so the folder is unmounted even if this fails.
         ASSERT_EQ(::mount(nullptr, s.board.root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                           nullptr),
                   0);
       },
       false, 1, atTemporary([](const Scene&) {
         return "the folder of '" + std::string(kTemporaryName) +
                "' is on a read-only file system (a systemd service may write only below its "
                "ReadWritePaths=)";
       })},
      {"the folder of the temporary file reached through another account's link",
       [](Scene& s) {
         s.board.directoryLine = s.board.dosRoot + "\\SUB\\FILES.DIR";
         // The test wrote the board before arrange was called, so it is written again with the new
         // directory line.
         s.board.write();
         giveBoardToOther(s);
         otherLinks(s.secret.path(), s.board.root / "sub");
       },
       false, 1,
       [=](const Scene& s) {
         // The temporary file goes beside the directory file, so here the notice names it with its
         // folder and kTemporaryReport does not fit.
         const std::string path = s.board.dosRoot + "\\SUB\\" + kTemporaryName;
         return "queldar: " + s.board.configurationName() + ": Error Opening Temporary File '" +
                path + "'... Program Aborted: '" + path + unsafe + "folder" + runAsOther +
                kNothingChanged;
       }},
      {"the configuration file through another account's link",
       [](Scene& s) {
         giveBoardToOther(s, true);
         // Copied before otherLinks removes the board's own file. Root writes the copy, so the
         // link leads from the other account's folder to a file of uid 0.
         writeFile(s.secret.path() / "queldar.cfg", readFile(s.board.configFile));
         otherLinks(s.secret.path() / "queldar.cfg", s.board.configFile);
       },
       false, 1,
       [=](const Scene&) {
         return "queldar: QUELDAR.CFG: Configuration File QUELDAR.CFG Not Found/Invalid: "
                "'QUELDAR.CFG" +
                unsafe + "file" + runAsOther + kNothingChanged;
       }},
      {"the configuration file of the account whose board it is",
       [](Scene& s) { giveBoardToOther(s, true); }, false, 1,
       [](const Scene& s) {
         return "queldar: QUELDAR.CFG: Configuration File QUELDAR.CFG Not Found/Invalid: the "
                "configuration file 'QUELDAR.CFG' belongs to uid 65534, who could change what "
                "this run rewrites: make root or this run's user its owner (chown " +
                std::to_string(::geteuid()) + " -- '" + s.board.configFile.string() +
                "'), or run as uid 65534" + kNothingChanged;
       }},
      {"root's configuration file in another account's board",
       [](Scene& s) {
         giveBoardToOther(s, true);
         // Has to follow the walk that gave everything away. With the file root's again, only the
         // folder's owner is wrong: whoever owns a folder can put another file under a name in it.
         ASSERT_EQ(::chown(s.board.configFile.c_str(), 0, 0), 0);
       },
       false, 1,
       [](const Scene&) {
         return "queldar: QUELDAR.CFG: Configuration File QUELDAR.CFG Not Found/Invalid: the "
                "configuration file 'QUELDAR.CFG' is in a folder of uid 65534, who could put "
                "another in its place: run as uid 65534, or move it to a folder of root's or "
                "this run's user" +
                kNothingChanged;
       }},
      {"a configuration file its group may write",
       [](Scene& s) { ASSERT_EQ(::chmod(s.board.configFile.c_str(), 0664), 0); }, false, 1,
       [](const Scene& s) {
         return "queldar: QUELDAR.CFG: Configuration File QUELDAR.CFG Not Found/Invalid: the "
                "configuration file 'QUELDAR.CFG' may be written by its group or others (mode "
                "0664), who could change what this run rewrites: keep them from writing it "
                "(chmod go-w -- '" +
                s.board.configFile.string() + "')" + kNothingChanged;
       }},
      {"a board folder of root's that a group may write",
       [](Scene& s) {
         // With the configuration out of the folder under test, the refusal comes at the temporary
         // file.
         s.board.configurationIn(s.configHome);
         ASSERT_EQ(::chown(s.board.root.c_str(), 0, kOther), 0);
         ASSERT_EQ(::chmod(s.board.root.c_str(), 02775), 0);
       },
       false, 1,
       [](const Scene& s) {
         return "queldar: " + s.board.configurationName() + ": " + kTemporaryReport +
                ": the folder of '" + kTemporaryName +
                "' belongs to uid 0 and others may write it (mode 2775, no sticky bit), so what "
                "this run makes there could be swapped: keep others from writing the folder "
                "(chmod go-w -- '" +
                s.board.root.string() + "'), or run as an account that may write it alone" +
                kNothingChanged;
       }},
      {"another account's link to root's folder in a sticky folder",
       [](Scene& s) {
         s.board.configurationIn(s.configHome);
         s.board.directoryLine = s.board.dosRoot + "\\SUB\\FILES.DIR";
         s.board.write();
         // The folder stays root's and only the link is the other account's, unlike the cases that
         // call giveBoardToOther: this is the rule for links in a sticky folder others may write.
         ASSERT_EQ(::chmod(s.board.root.c_str(), 01777), 0);
         otherLinks(s.secret.path(), s.board.root / "sub");
       },
       false, 1,
       [](const Scene& s) {
         const std::string path = s.board.dosRoot + "\\SUB\\" + kTemporaryName;
         return "queldar: " + s.board.configurationName() + ": Error Opening Temporary File '" +
                path + "'... Program Aborted: '" + path +
                "' is reached through a symbolic link of uid 65534 in a folder of uid 0 that "
                "others may write (mode 1777), where only links of root or this run's user are "
                "followed: replace the link with what it names, or keep others from writing the "
                "folder that holds it (chmod go-w -- '" +
                s.board.root.string() + "')" + kNothingChanged;
       }},
      {"a folder as the configuration file",
       [](Scene& s) {
         fs::remove(s.board.configFile);
         fs::create_directory(s.board.configFile);
       },
       false, 1,
       [](const Scene&) {
         return "queldar: QUELDAR.CFG: Configuration File QUELDAR.CFG Not Found/Invalid: the "
                "configuration file 'QUELDAR.CFG' is not a regular file (a folder)" +
                kNothingChanged;
       }},
      {"the folder of the files list through another account's link",
       [](Scene& s) {
         giveBoardToOther(s);
         // The lists folder goes with its contents and a link to root's folder takes its place. A
         // files list that cannot be opened does not stop the run, so the directory file is still
         // rewritten, with size 0 in the new entry.
         otherLinks(s.secret.path(), s.board.root / "lists");
       },
       false, 2,
       [=](const Scene& s) {
         const std::string path = s.board.listDirectoryLine + "\\ALLFILES.ZIP";
         return "queldar: " + s.board.configurationName() + ": Error Opening Archived File List '" +
                path + "'... Continuing: '" + path + unsafe + "folder" + runAsOther +
                "; the directory file was updated with size 0 for the files list (exit 2)\n";
       }},
      {"the directory file through another account's link",
       [](Scene& s) {
         giveBoardToOther(s);
         // Root's copy of the old directory, so that the link leads to a real file and is refused
         // for where it leads.
         writeFile(s.secret.path() / "files.dir", kOldDirectory);
         otherLinks(s.secret.path() / "files.dir", s.board.directoryFile);
       },
       false, 1,
       [=](const Scene& s) {
         return "queldar: " + s.board.configurationName() +
                ": Error Opening QVD Directory 'FILES.DIR'... Program "
                "Aborted: 'FILES.DIR" +
                unsafe + "file" + runAsOther + kTemporaryLeft;
       }},
      {"a read-only directory file",
       [](Scene& s) { ASSERT_EQ(::chmod(s.board.directoryFile.c_str(), 0444), 0); }, false, 1,
       [](const Scene& s) {
         // A read-only file can still be read, so the run gets as far as replacing it, and the
         // temporary file is left behind.
         return "queldar: QUELDAR.CFG: Weird Error # 75 at line 460 has occurred... Program "
                "Aborted: the directory file 'FILES.DIR' is read-only: make it writable: chmod "
                "u+w -- " +
                quoted(s.board.directoryFile) + kTemporaryLeft;
       }},
      {"a directory file of two names in a sticky folder",
       [](Scene& s) {
         ASSERT_EQ(::chmod(s.board.root.c_str(), 01777), 0);
         fs::create_hard_link(s.board.directoryFile, s.board.root / "other.dir");
       },
       false, 1,
       [](const Scene& s) {
         // The sed command changes no text: with -i it writes a new file and renames it over this
         // name, which parts it from the other one.
         return "queldar: " + s.board.configurationName() +
                ": Error Opening QVD Directory 'FILES.DIR'... Program Aborted: the directory "
                "file 'FILES.DIR' has 2 names (a hard link) in a folder another account may "
                "write, so its real name cannot be told: make it a file of its own, a copy under "
                "this one name (sed -i -e '' -- " +
                quoted(s.board.directoryFile) + ")" + kTemporaryLeft;
       }},
      {"root's directory file in a sticky folder",
       [](Scene& s) {
         ASSERT_EQ(::chmod(s.board.root.c_str(), 01777), 0);
         // Anyone may write the file's bytes, and anyone may make the temporary file in the
         // folder. What the sticky bit denies uid 65534 is renaming over a file of root's, so the
         // run fails only at the replacement.
         ASSERT_EQ(::chmod(s.board.directoryFile.c_str(), 0666), 0);
       },
       true, 1,
       [](const Scene&) {
         return "queldar: QUELDAR.CFG: Weird Error # 75 at line 460 has occurred... Program "
                "Aborted: the directory file 'FILES.DIR' belongs to uid 0 in a folder with the "
                "sticky bit, where only its owner may replace it: run as uid 0" +
                kTemporaryLeft;
       }},
  };
}

// The real run and the dry run of one case, each on a board of its own.
struct Runs {
  ChildResult real, dry;
};

class HostRule : public ::testing::TestWithParam<RefusalCase> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running at all.
    if (::geteuid() != 0) GTEST_SKIP() << "another account's files and links need root";
    // A copy of the program that the other account can reach.
    program_ = (programFolder_.path() / "queldar").string();
    fs::copy_file(QUELDAR_BINARY, program_);
    // Gives the other account the right to enter the folder; without it the program could not be
    // started as uid 65534.
    ASSERT_EQ(::chmod(programFolder_.path().c_str(), 0755), 0);
  }

  // One run on the scene's board, as the account the row asks for. --dry-run goes in front because
  // options count only before the configuration name.
  ChildResult run(Scene& s, bool dry) {
    ChildOptions options = ChildOptions::in(s.board.workingDirectory);
    options.binary = program_;
    options.arguments = s.board.arguments;
    if (dry) options.arguments.insert(options.arguments.begin(), "--dry-run");
    if (GetParam().asOther) options.user = kOther;
    return runQueldar(options, std::chrono::seconds(60));
  }

  ScratchDirectory programFolder_;
  std::string program_;
};

// Lays out two boards in the same way, runs the program on one for real and on the other dry, and
// checks the real notice in full before it holds the dry run against it.
TEST_P(HostRule, TheNoticeTellsTheRuleThePlaceAndTheFix) {
  const RefusalCase& c = GetParam();
  Scene real, dry;
  ASSERT_FALSE(real.board.root.empty() || dry.board.root.empty());
  for (Scene* s : {&real, &dry}) {
    s->board.write();
    c.arrange(*s);
    // An ASSERT or a skip within arrange ends only that function, so the test has to stop itself
    // here and not run on a half-made board.
    if (IsSkipped() || HasFatalFailure()) return;
  }
  // Read after arrange, which may itself have changed the directory file; the dry run is held to
  // what it met.
  const std::string before = readFile(dry.board.directoryFile);
  // symlink_status looks at the name itself, so a link counts as present wherever it leads.
  const bool dryTemporary = fs::exists(fs::symlink_status(dry.board.temporaryFile()));

  const ChildResult realRun = run(real, false);
  const ChildResult dryRun = run(dry, true);
  EXPECT_EQ(realRun.exitStatus, c.status);
  // The notice is built after the run, so what it reads from the disk is what the run left.
  EXPECT_EQ(realRun.errors, c.notice(real));
  EXPECT_TRUE(onePlainLine(realRun.errors)) << realRun.errors;

  // The dry run refuses as the real run does, and changes nothing.
  EXPECT_EQ(dryRun.exitStatus, c.status);
  std::string realReport = reportOf(realRun.errors);
  // The reports name paths of their own boards, so the real board's are replaced by the dry one's
  // before the comparison.
  for (const auto& [from, to] : {std::pair{real.board.dosRoot, dry.board.dosRoot},
                                 std::pair{real.configHome.dosPath(), dry.configHome.dosPath()},
                                 std::pair{real.board.root.string(), dry.board.root.string()}}) {
    // A path can come up more than once, as in the cause and again in the command. Each search
    // starts from the front, so the loop ends only if `to` does not contain `from`.
    for (std::size_t at; (at = realReport.find(from)) != std::string::npos;)
      realReport.replace(at, from.size(), to);
  }
  // Only what reportOf gives is compared, because the endings differ: a real run may say that the
  // temporary file is left or the directory file updated.
  EXPECT_EQ(reportOf(dryRun.errors), realReport);
  EXPECT_EQ(readFile(dry.board.directoryFile), before);
  // Matters most where the directory file is refused: there the real run leaves a temporary file,
  // and the dry run must leave none.
  EXPECT_EQ(fs::exists(fs::symlink_status(dry.board.temporaryFile())), dryTemporary);
}

INSTANTIATE_TEST_SUITE_P(Table, HostRule, ::testing::ValuesIn(refusalCases()),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in these names:
                           // "a FIFO under the temporary name" becomes
                           // "a_FIFO_under_the_temporary_name".
                           std::string name;
                           for (const char ch : info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// The command the notice gives puts the only copy back as it says, and the
// next run then completes.
TEST(OnlyCopyCommand, PutsTheDirectoryBackForTheNextRun) {
  Board board;
  board.write();
  fs::rename(board.directoryFile, board.temporaryFile());
  const ChildResult refused = runQueldar(ChildOptions::in(board.workingDirectory));
  ASSERT_EQ(refused.exitStatus, 1);
  const std::string marker = "put it back (";
  const std::size_t at = refused.errors.find(marker);
  ASSERT_NE(at, std::string::npos) << refused.errors;
  // Takes what stands between the marker and the next ");". With the marker at 200 and the ");" at
  // 260, the text starts at 213 and is 260 - 200 - 13 = 47 characters long. Searching from `at`
  // passes over the brackets earlier in the notice.
  const std::string command =
      refused.errors.substr(at + marker.size(), refused.errors.find(");", at) - at - marker.size());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // The command puts the file back under the configuration's spelling, so it is looked for by that
  // name and not by board.directoryFile.
  EXPECT_EQ(readFile(board.root / "FILES.DIR"), kOldDirectory);
  EXPECT_FALSE(fs::exists(board.temporaryFile()));

  const ChildResult next = runQueldar(ChildOptions::in(board.workingDirectory));
  EXPECT_EQ(next.exitStatus, 0) << next.errors;
  // The size stands right-aligned in seven columns after two blanks, hence six blanks before 777.
  EXPECT_NE(readFile(board.root / "FILES.DIR").find("ALLFILES.ZIP      777  " + todayStamp()),
            std::string::npos);
}

}  // namespace
}  // namespace queldar::e2e
