// The Windows host services on real files in a scratch folder: names found
// by the file system and by their 8.3 forms, the read-only attribute, share
// flags between handles, renames that never replace, and the error table.
// Where Wine cannot show what Windows does, a test says so in a line.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "channels/ChannelTable.h"
#include "host_services_fixture.h"
#include "platform/WindowsErrors.h"
#include "platform/WindowsFileServices.h"
#include "platform/WindowsPaths.h"
#include "platform/WindowsSystemServices.h"

namespace queldar::platform {
namespace {

namespace fs = std::filesystem;

// A part the host cannot show leaves this line in the log while its test still passes, so a pass
// with a note has checked less than one without.
void note(const std::string& line) { std::printf("[ windows  ] %s\n", line.c_str()); }

// A scratch folder that is also the current directory while the test runs.
class WindowsServicesTest : public HostServicesTest<makeWindowsFileServices> {
 protected:
  // Windows refuses to delete a read-only file, and several tests set that attribute, so every
  // entry under root_, those in subfolders too, goes back to normal attributes for the removal.
  void beforeRemoval() override {
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }

  // Host paths go straight to Windows and past dos_, so a test can set up and check files without
  // leaning on the services it tests.
  fs::path host(const std::wstring& relative) const { return root_ / relative; }
  // The file is held with no sharing only until the return, so the services meet it unheld. A file
  // already there is emptied first. An ASSERT that fails in here ends this helper, not the test
  // that called it.
  void writeHost(const std::wstring& relative, std::string_view bytes) {
    // Makes "Board" for "Board\\Files.Dir"; for a plain name the parent is root_ itself and
    // nothing is made.
    fs::create_directories(host(relative).parent_path());
    HANDLE file = ::CreateFileW(host(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    ASSERT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
    ::CloseHandle(file);
  }
  // Any open that fails reads as "<missing>", a sharing violation as much as an absent file: this
  // handle lets others only read, so a file still open for writing cannot be read here. An empty
  // file gives "".
  std::string readHost(const std::wstring& relative) const {
    HANDLE file = ::CreateFileW(host(relative).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char buffer[512];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with a count of 0, so it is the count that ends the
    // loop.
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
      bytes.append(buffer, got);
    ::CloseHandle(file);
    return bytes;
  }
  // The host entries of the scratch folder by long name.
  std::set<std::wstring> hostNames() const {
    // A set makes the order of the listing irrelevant, and comparing it whole also shows that no
    // extra name was left behind. Folders count too, and names keep their case.
    std::set<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(root_))
      names.insert(entry.path().filename().wstring());
    return names;
  }

  // The channels write their console here.
  std::unique_ptr<DosSystemServices> system_ = makeWindowsSystemServices();
};

TEST_F(WindowsServicesTest, TheFileSystemFindsNamesWhateverTheirCase) {
  writeHost(L"Board\\Files.Dir", "entries");
  const std::string lower = dosRoot_ + "\\board\\files.dir";
  std::string upper = lower;
  // The cast to unsigned char matters for bytes above 127: as a negative char they would be
  // outside what toupper accepts. The whole path is raised, the scratch folder's part included.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(readAll(upper), "entries");
  EXPECT_EQ(readAll(lower), "entries");

  // A missing last name and a missing folder on the way to it are told apart: FileNotFound for the
  // first, PathNotFound for the second.
  auto missing = dos_->open(dosPath("BOARD\\NONE.DIR"), ReadAccess);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, FileNotFound);
  auto noPath = dos_->open(dosPath("NOBOARD\\FILES.DIR"), ReadAccess);
  ASSERT_FALSE(noPath);
  EXPECT_EQ(noPath.error().code, PathNotFound);
  // Drives count from 0 for A, so Z is 25 and 26 is the first number with no letter.
  auto noDrive = dos_->currentDirectory(26);
  ASSERT_FALSE(noDrive);
  EXPECT_EQ(noDrive.error().code, InvalidDrive);
}

TEST_F(WindowsServicesTest, EachDriveHasItsOwnCurrentDirectory) {
  const std::uint8_t current = dos_->currentDrive();
  EXPECT_TRUE(dos_->driveExists(current));
  // 26 is no drive and so stands for "none found" in both variables.
  std::uint8_t other = 26, missing = 26;
  // Runs from Z (25) down to D (3) and keeps the last hit, so each variable ends as the lowest
  // letter that fits. With C current and D and E present, other ends as 3. A, B and C are not
  // asked for.
  for (std::uint8_t drive = 25; drive > 2; --drive) {
    if (drive == current) continue;
    if (dos_->driveExists(drive))
      other = drive;
    else
      missing = drive;
  }
  ASSERT_LT(missing, 26) << "every letter is a drive";
  EXPECT_FALSE(dos_->driveExists(missing));
  EXPECT_FALSE(dos_->currentDirectory(missing));
  if (other == 26) {
    note("one drive only: the current directory of a second drive is not shown");
    return;
  }
  // A folder of that drive, as a command prompt's "cd" there would leave it.
  const std::wstring letter(1, static_cast<wchar_t>(L'A' + other));
  // The folder has to be one that is already there, so the test writes nothing on a drive that is
  // not its own.
  auto entries = WindowsPaths::listDirectory(letter + L":\\");
  ASSERT_TRUE(entries);
  std::optional<std::string> folderName;
  std::wstring folder;
  for (const WindowsEntry& entry : *entries) {
    if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    // The assignment is the test as well: a folder without a DOS name leaves folderName empty and
    // the search goes on, so after the loop an empty folderName means that none fitted.
    if ((folderName = dosNameOfEntry(entry))) {
      folder = letter + L":\\" + entry.longName;
      break;
    }
  }
  if (!folderName) {
    note("drive " + fs::path(letter).string() +
         ": has no folder with a DOS name: its current "
         "directory is not shown");
    return;
  }
  // Windows keeps the current directory of each other drive in an environment variable named like
  // "=D:", which is what "cd" in a command prompt sets. It is removed right after the question and
  // before the checks, so a failed check cannot leave it set for later tests.
  ASSERT_TRUE(::SetEnvironmentVariableW((L"=" + letter + L":").c_str(), folder.c_str()));
  auto cwd = dos_->currentDirectory(other);
  ::SetEnvironmentVariableW((L"=" + letter + L":").c_str(), nullptr);
  ASSERT_TRUE(cwd);
  // The answer has neither drive nor leading backslash: for a folder "D:\\GAMES" it is "GAMES".
  // For the same reason the next check cuts the three characters "C:\\" off dosRoot_.
  EXPECT_EQ(*cwd, *folderName);
  EXPECT_EQ(dos_->currentDirectory(current), dosRoot_.substr(3));
}

TEST_F(WindowsServicesTest, ALongNameIsReachedByItsShortNameOrItsFold) {
  writeHost(L"downloads\\allfiles archive.zip", "list");
  auto entries = WindowsPaths::listDirectory(host(L"downloads").wstring());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  auto folder = WindowsPaths::listDirectory(root_.wstring());
  ASSERT_TRUE(folder && folder->size() == 1u);
  auto folderName = dosNameOfEntry(folder->front());
  auto fileName = dosNameOfEntry(entries->front());
  ASSERT_TRUE(folderName && fileName);
  if (folder->front().shortName.empty()) {
    note("no 8.3 short names on this volume: the long names are reached by their fold");
    // The fold puts its dot after the eighth character: "downloads" has nine, which gives
    // "DOWNLOAD" and "S".
    EXPECT_EQ(*folderName, "DOWNLOAD.S");
  } else {
    note(
        "the file system keeps 8.3 short names (Wine makes them up); the fold of a long name "
        "without one is shown by FoldReachesLongNamesWithoutAShortName");
    // Where the file system has a short name, that is the DOS name as it stands and no fold is
    // made.
    EXPECT_EQ(fs::path(folder->front().shortName).string(), *folderName);
  }
  // The path is put together from the names the listing gave, because the file system chooses its
  // short names itself and the test cannot foretell them.
  const std::string path = dosPath(*folderName + "\\" + *fileName);
  EXPECT_EQ(readAll(path), "list");

  auto found = dos_->findFirst(dosPath(*folderName + "\\*.*"), 0);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, *fileName);
  // One file, one hit: with no special attributes asked for, the folder's own "." and ".." do not
  // show up either.
  EXPECT_FALSE(dos_->findNext());
}

// What a listing without short names shows, as a volume with 8.3 names
// turned off gives it; Wine makes up a short name for every long name.
TEST(WindowsNames, FoldReachesLongNamesWithoutAShortName) {
  // Each entry is its long name, its short name and its attributes; an empty short name is what
  // lets the fold take part.
  const std::vector<WindowsEntry> entries = {
      {L"downloads", L"", FILE_ATTRIBUTE_DIRECTORY},
      {L"files.dir", L"", 0},
      {L"Board Files", L"BOARDF~1", 0},
      {L"abcdefghij.txt", L"", 0},
  };
  struct Case {
    std::string dosName;
    int entry;  // -1: none
  };
  // "Board Files" would fold to "BOARD FI" and "LES", but its short name BOARDF~1 takes it out of
  // the fold. In "abcdefghij.txt" the dot put in after the eighth letter would meet the one
  // already there, so it has no fold at all.
  const Case cases[] = {
      {"DOWNLOAD.S", 0},    {"FILES.DIR", 1},
      {"BOARD FI.LES", -1},  // it has a short name, and only that reaches it
      {"ABCDEFGH.IJ", -1},   // a long name without a DOS form
      {"NONE", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosName);
    auto found = foldedEntryOf(entries, c.dosName);
    if (c.entry < 0) {
      EXPECT_FALSE(found);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, static_cast<std::size_t>(c.entry));
    }
  }
  // The opposite direction, from entry to DOS name: the short name if there is one, else the fold,
  // else nothing. The three entries show one case each.
  EXPECT_EQ(dosNameOfEntry(entries[0]), "DOWNLOAD.S");
  EXPECT_EQ(dosNameOfEntry(entries[2]), "BOARDF~1");
  EXPECT_EQ(dosNameOfEntry(entries[3]), std::nullopt);
}

TEST_F(WindowsServicesTest, ReadOnlyAttributeRefusesWritingWith75) {
  writeHost(L"files.dir", "keep");
  // Set only after the content is written, since writeHost could not open a read-only file for
  // writing either.
  ASSERT_TRUE(::SetFileAttributesW(host(L"files.dir").c_str(), FILE_ATTRIBUTE_READONLY));

  auto writing = dos_->open(dosPath("FILES.DIR"), WriteAccess);
  ASSERT_FALSE(writing);
  EXPECT_EQ(writing.error().code, AccessDenied);
  auto created = dos_->create(dosPath("FILES.DIR"), 0);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, AccessDenied);
  // The new file is really there, so the refusal can only come from the file to be replaced.
  writeHost(L"QVD$$$$$.$$0", "new");
  auto replaced = dos_->replace(dosPath("FILES.DIR"), dosPath("QVD$$$$$.$$0"), std::nullopt);
  ASSERT_FALSE(replaced);
  // The first value of a failure is the DOS error code, the second the extended one. Here they are
  // equal; a sharing violation has the same code and differs only in the second.
  EXPECT_EQ(replaced.error(),
            (ReplacementFailure{ReplacementHalf::Removal, {AccessDenied, AccessDenied}}));
  channels::ChannelTable channels({*dos_, *system_});
  auto opened = channels.openChannel(dosPath("FILES.DIR"), 1, channels::OpenMode::Output);
  ASSERT_FALSE(opened);
  // The channel layer tells the two kinds of AccessDenied apart: the read-only attribute gives
  // PathFileAccessError, a sharing violation gives PermissionDenied, as
  // SharingModesMeetTheHandlesOfOtherPrograms shows.
  EXPECT_EQ(opened.error(), channels::ErrorCode::PathFileAccessError);

  // A create or an Output open that got through would have emptied the file, so the old bytes show
  // that each refusal came before any change.
  EXPECT_EQ(readHost(L"files.dir"), "keep");
  // A search without special attributes still finds the file: read-only does not hide a name as
  // the hidden attribute does.
  auto found = dos_->findFirst(dosPath("FILES.DIR"), 0);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->attributes & ReadOnlyAttribute, ReadOnlyAttribute);
}

TEST_F(WindowsServicesTest, SharingModesMeetTheHandlesOfOtherPrograms) {
  writeHost(L"files.dir", "entries");
  const std::wstring file = host(L"files.dir").wstring();
  // A board program holding the file with no sharing at all.
  HANDLE board = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(board, INVALID_HANDLE_VALUE);
  // Deny-none is the most lenient request there is, yet the first handle shares nothing, so even a
  // reader is kept out.
  auto refused = dos_->open(dosPath("FILES.DIR"), ReadAccess | DenyNoneSharing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (DosFailure{AccessDenied, SharingViolation}));
  ::CloseHandle(board);

  // One that writes it and lets others read and write: a deny-none reader
  // gets in, a compatibility-mode writer does not.
  board = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(board, INVALID_HANDLE_VALUE);
  auto reader = dos_->open(dosPath("FILES.DIR"), ReadAccess | DenyNoneSharing);
  ASSERT_TRUE(reader);
  // Closed before the next open, so that only the board program's handle can be in the way of the
  // writer.
  EXPECT_TRUE(dos_->close(*reader));
  // The board program's handle would let a second writer in. The refusal comes from the other
  // side: an open without a sharing mode does not put up with a handle that already writes.
  auto writer = dos_->open(dosPath("FILES.DIR"), WriteAccess);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().extended, SharingViolation);
  channels::ChannelTable channels({*dos_, *system_});
  auto opened = channels.openChannel(dosPath("FILES.DIR"), 1, channels::OpenMode::Output);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), channels::ErrorCode::PermissionDenied);
  ::CloseHandle(board);

  auto badMode = dos_->open(dosPath("FILES.DIR"), ReadAccess | 0x50);
  // The board program's handle is closed by now, so no sharing violation can be the cause: the
  // mode itself is turned down.
  ASSERT_FALSE(badMode);
  EXPECT_EQ(badMode.error().code, InvalidFunction);
}

TEST_F(WindowsServicesTest, FileWrittenStaysHeldAgainstOthersUntilTheEndOfTheRun) {
  auto created = dos_->create(dosPath("QVD$$$$$.$$0"), 0);
  ASSERT_TRUE(created);
  ASSERT_EQ(dos_->write(*created, bytesOf("new")), 3u);
  ASSERT_TRUE(dos_->close(*created));
  const std::wstring file = host(L"QVD$$$$$.$$0").wstring();
  // Tries the file as a stranger would, with no sharing, which fails while another handle has it
  // open for reading or writing. Its own handle is closed at once, or it would block the steps
  // that follow.
  auto othersWrite = [&] {
    HANDLE other = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(other);
    return true;
  };
  // The DOS handle is already closed, so what keeps others out is a hold that dos_ itself has on
  // the file.
  EXPECT_FALSE(othersWrite());
  // This run itself opens it again and puts it in the directory file's place.
  auto again = dos_->open(dosPath("QVD$$$$$.$$0"), ReadWriteAccess);
  ASSERT_TRUE(again);
  ASSERT_TRUE(dos_->close(*again));
  writeHost(L"FILES.DIR", "old");
  ASSERT_TRUE(dos_->replace(dosPath("FILES.DIR"), dosPath("QVD$$$$$.$$0"), std::nullopt));
  // readHost lets others only read and still gets in, so at this point no handle with write access
  // is left open on the file.
  EXPECT_EQ(readHost(L"FILES.DIR"), "new");
  // Destroying the services stands for the end of the run and lets go of every hold. The file is
  // then moved back to its temporary name because othersWrite asks for that path.
  dos_.reset();
  EXPECT_TRUE(::MoveFileW(host(L"FILES.DIR").c_str(), file.c_str()));
  EXPECT_TRUE(othersWrite());
}

TEST_F(WindowsServicesTest, NewFileTakesItsDosNameAndAnEmptyWriteCutsIt) {
  // The name is given in lower case and is kept so on the disk, as the listing further down shows,
  // while the upper-case name still reaches it.
  auto created = dos_->create(dosPath("qvd$$$$$.$$0"), 0);
  ASSERT_TRUE(created);
  ASSERT_EQ(dos_->write(*created, bytesOf("0123456789")), 10u);
  ASSERT_EQ(dos_->seek(*created, 4, SeekOrigin::Start), 4u);
  // A write of no bytes cuts the file at the current position, as in DOS: of ten bytes, those from
  // position 4 on go, and "0123" stays.
  ASSERT_EQ(dos_->write(*created, {}), 0u);
  // A seek of 0 from the end returns the position it lands on, which is the file's length.
  EXPECT_EQ(dos_->seek(*created, 0, SeekOrigin::End), 4u);
  ASSERT_TRUE(dos_->close(*created));
  EXPECT_EQ(hostNames(), (std::set<std::wstring>{L"qvd$$$$$.$$0"}));
  EXPECT_EQ(readHost(L"QVD$$$$$.$$0"), "0123");

  // Created again, it is emptied; a device name is never a file.
  auto emptied = dos_->create(dosPath("QVD$$$$$.$$0"), 0);
  ASSERT_TRUE(emptied);
  ASSERT_TRUE(dos_->close(*emptied));
  EXPECT_EQ(readHost(L"QVD$$$$$.$$0"), "");
  auto device = dos_->create(dosPath("NUL"), 0);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().code, AccessDenied);
}

TEST_F(WindowsServicesTest, WritingNeverFollowsALinkAtTheName) {
  writeHost(L"target.txt", "kept");
  const std::wstring link = host(L"QVD$$$$$.$$0").wstring();
  // The flag lets an account without administrator rights make the link where Windows is set to
  // developer mode; elsewhere the call may fail, and the test then stops with a note.
  const bool made = ::CreateSymbolicLinkW(link.c_str(), host(L"target.txt").c_str(),
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // These are the attributes of the link itself, not of its target, so the reparse bit shows
  // whether the host presents it as a link.
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    note(
        "no symbolic link to be seen as one here (Wine shows a link as the file it names): "
        "the refusal of a link at a written name is not shown");
    return;
  }
  // Create and open for writing are two separate ways to the target's bytes, and each has to stop
  // at the link. A create that followed it would have emptied target.txt.
  auto created = dos_->create(dosPath("QVD$$$$$.$$0"), 0);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, AccessDenied);
  auto opened = dos_->open(dosPath("QVD$$$$$.$$0"), WriteAccess);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, AccessDenied);
  EXPECT_EQ(readHost(L"target.txt"), "kept");
}

TEST_F(WindowsServicesTest, ReplacementKeepsTheLongNameAndAttributes) {
  writeHost(L"QVD$$$$$.$$0", "new");
  writeHost(L"Files.Dir", "old");
  // A new file may get the archive attribute from the file system by itself; the hidden one can
  // only have come from the old file.
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(::SetFileAttributesW(host(L"Files.Dir").c_str(), kept));
  ASSERT_TRUE(dos_->replace(dosPath("FILES.DIR"), dosPath("QVD$$$$$.$$0"), std::nullopt));
  // One name is left, in the old file's own spelling, although the call said "FILES.DIR": the
  // temporary name is gone.
  EXPECT_EQ(hostNames(), (std::set<std::wstring>{L"Files.Dir"}));
  EXPECT_EQ(readHost(L"Files.Dir"), "new");
  // The mask covers the two bits set above, 0x2 and 0x20, and drops the high ones, which a volume
  // may set on its own, such as "not content indexed".
  EXPECT_EQ(::GetFileAttributesW(host(L"Files.Dir").c_str()) & 0x3f, kept);
}

// The old file itself takes the backup name (its attributes with it, and
// no second name left, nor one an earlier run left); a backup name a delete
// would refuse, or a link, is refused before anything changes.
TEST_F(WindowsServicesTest, ReplacementKeepsTheOldFileUnderTheBackupName) {
  writeHost(L"QVD$$$$$.$$0", "new");
  writeHost(L"Files.Dir", "old");
  writeHost(L"FILES.BAK", "older");
  // The second name a run ended between its moves left behind.
  writeHost(L"QVD$$$$$.$$1", "stale");
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(::SetFileAttributesW(host(L"Files.Dir").c_str(), kept));
  ASSERT_TRUE(dos_->replace(dosPath("FILES.DIR"), dosPath("QVD$$$$$.$$0"), dosPath("FILES.BAK")));
  // Of four names two are left: the new file moved into place, the old one went over "older", and
  // the stale second name was cleared away.
  EXPECT_EQ(hostNames(), (std::set<std::wstring>{L"Files.Dir", L"FILES.BAK"}));
  EXPECT_EQ(readHost(L"Files.Dir"), "new");
  EXPECT_EQ(readHost(L"FILES.BAK"), "old");
  EXPECT_EQ(::GetFileAttributesW(host(L"FILES.BAK").c_str()) & 0x3f, kept);

  writeHost(L"QVD$$$$$.$$0", "newer");
  ASSERT_TRUE(::SetFileAttributesW(host(L"FILES.BAK").c_str(), FILE_ATTRIBUTE_READONLY));
  // Asked first, then done: the question names the read-only backup as the reason, and the
  // replacement that follows is refused in its Backup half.
  auto why = dos_->wouldRefuseBackup(dosPath("FILES.DIR"), dosPath("FILES.BAK"));
  ASSERT_TRUE(why);
  EXPECT_EQ(why->reason, RefusalReason(refusal::ReadOnly{}));
  auto refused = dos_->replace(dosPath("FILES.DIR"), dosPath("QVD$$$$$.$$0"), dosPath("FILES.BAK"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (ReplacementFailure{ReplacementHalf::Backup, {AccessDenied, AccessDenied}}));
  // All three files are as they were, the new one still under its temporary name, so the refusal
  // came before the first move.
  EXPECT_EQ(hostNames(), (std::set<std::wstring>{L"Files.Dir", L"FILES.BAK", L"QVD$$$$$.$$0"}));
  EXPECT_EQ(readHost(L"Files.Dir"), "new");
  EXPECT_EQ(readHost(L"FILES.BAK"), "old");
  EXPECT_EQ(readHost(L"QVD$$$$$.$$0"), "newer");
  ASSERT_TRUE(::SetFileAttributesW(host(L"FILES.BAK").c_str(), FILE_ATTRIBUTE_NORMAL));
  // With the attribute gone the same question finds nothing in the way, so the attribute was the
  // only reason.
  EXPECT_EQ(dos_->wouldRefuseBackup(dosPath("FILES.DIR"), dosPath("FILES.BAK")), std::nullopt);
}

// The file replaced meets what a delete of it would meet, the new file what
// a rename would; each refusal says its half and leaves both files alone.
TEST_F(WindowsServicesTest, ReplacementRefusalsSayWhichHalfAndChangeNothing) {
  writeHost(L"QVD$$$$$.$$0", "new");
  writeHost(L"Files.Dir", "old");
  writeHost(L"Read.Onl", "old");
  ASSERT_TRUE(::SetFileAttributesW(host(L"Read.Onl").c_str(), FILE_ATTRIBUTE_READONLY));
  // A board program holding the directory file without letting it go.
  HANDLE board = ::CreateFileW(host(L"Files.Dir").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The handle shares reading but not deletion, and Windows needs the latter from every open
  // handle before it deletes or renames a file.
  ASSERT_NE(board, INVALID_HANDLE_VALUE);
  const std::string fresh = dosPath("QVD$$$$$.$$0");
  // Each row is the file replaced, the new file and the failure expected. The last row has both a
  // read-only target and a missing new file and expects the Removal half, which fixes the order:
  // the old file is looked at first.
  const RefusedReplacement cases[] = {
      {dosPath("NONE.DIR"), fresh, {ReplacementHalf::Removal, {FileNotFound, FileNotFound}}},
      {dosPath("READ.ONL"), fresh, {ReplacementHalf::Removal, {AccessDenied, AccessDenied}}},
      {dosPath("FILES.DIR"), fresh, {ReplacementHalf::Removal, {AccessDenied, SharingViolation}}},
      {dosPath("READ.ONL"),
       dosPath("NONE.TMP"),
       {ReplacementHalf::Removal, {AccessDenied, AccessDenied}}},
  };
  expectRefused(*dos_, cases);
  ::CloseHandle(board);
  // One that lets it be deleted but keeps it open: the move cannot replace
  // it, and the directory file is not left deleted behind the handle.
  board = ::CreateFileW(host(L"Files.Dir").c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(board, INVALID_HANDLE_VALUE);
  auto held = dos_->replace(dosPath("FILES.DIR"), dosPath("QVD$$$$$.$$0"), std::nullopt);
  ::CloseHandle(board);
  // Both outcomes are accepted, since the host decides whether a file can be replaced under an
  // open handle. If it was, the new bytes must be there, and the checks below, which expect the
  // old ones, no longer apply.
  if (held) {
    note("a file held open with its deletion shared was replaced under its handle");
    EXPECT_EQ(readHost(L"Files.Dir"), "new");
    return;
  }
  // The handle allows deletion, so the check of the old file passes and the failure shows up only
  // at the move.
  EXPECT_EQ(held.error().half, ReplacementHalf::Move);
  EXPECT_EQ(held.error().failure.code, AccessDenied);
  // The target is free by now, so the missing new file is met, and the failure is in the Move
  // half, unlike the last row of the table above.
  auto missing = dos_->replace(dosPath("FILES.DIR"), dosPath("NONE.TMP"), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            (ReplacementFailure{ReplacementHalf::Move, {FileNotFound, FileNotFound}}));
  EXPECT_EQ(readHost(L"Files.Dir"), "old");
  EXPECT_EQ(readHost(L"Read.Onl"), "old");
  EXPECT_EQ(readHost(L"QVD$$$$$.$$0"), "new");
  // A failed replacement must not leave the new file read-only, or the run could no longer write
  // or delete it.
  EXPECT_EQ(::GetFileAttributesW(host(L"QVD$$$$$.$$0").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

// What the services would refuse is what they refuse, told by the rule
// that refuses it: asked first, then done.
TEST_F(WindowsServicesTest, EachRefusalIsToldByTheRuleThatMakesIt) {
  writeHost(L"Read.Onl", "kept");
  ASSERT_TRUE(::SetFileAttributesW(host(L"Read.Onl").c_str(), FILE_ATTRIBUTE_READONLY));
  fs::create_directories(host(L"Folder.Tmp"));
  writeHost(L"Held.Tmp", "a board program's");
  writeHost(L"Plain.Tmp", "plain");
  // A board program holding it with no sharing at all.
  HANDLE board = ::CreateFileW(host(L"Held.Tmp").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(board, INVALID_HANDLE_VALUE);

  // Both failures have the same DOS code; only the extended one tells a held file from one that is
  // denied.
  const DosFailure denied{AccessDenied, AccessDenied};
  const DosFailure held{AccessDenied, SharingViolation};
  const HostRefusal folder{denied, refusal::NotAFile{refusal::FileKind::Folder}};
  // Read-only stops writing and removing but not reading. NEW.TMP does not exist: reading it fails
  // as not found, with no rule to name, while writing it is allowed because that would create it.
  const AskedRefusal cases[] = {
      {dosPath("READ.ONL"), FileUse::Read, std::nullopt},
      {dosPath("READ.ONL"), FileUse::Write, HostRefusal{denied, refusal::ReadOnly{}}},
      {dosPath("READ.ONL"), FileUse::Remove, HostRefusal{denied, refusal::ReadOnly{}}},
      {dosPath("FOLDER.TMP"), FileUse::Write, folder},
      {dosPath("FOLDER.TMP"), FileUse::Remove, folder},
      {dosPath("HELD.TMP"), FileUse::Write, HostRefusal{held, refusal::HeldElsewhere{}}},
      {dosPath("HELD.TMP"), FileUse::Remove, HostRefusal{held, refusal::HeldElsewhere{}}},
      {dosPath("NEW.TMP"), FileUse::Read, HostRefusal{{FileNotFound, FileNotFound}, std::nullopt}},
      {dosPath("NEW.TMP"), FileUse::Write, std::nullopt},
      {dosPath("PLAIN.TMP"), FileUse::Write, std::nullopt},
      {dosPath("PLAIN.TMP"), FileUse::Remove, std::nullopt},
  };
  // Has to run while the board program's handle is open, since the HELD.TMP rows depend on it.
  expectAskedAsMet(*dos_, cases);
  ::CloseHandle(board);
  EXPECT_EQ(readHost(L"Read.Onl"), "kept");
}

// The commands name the system's own paths, quoted for cmd.exe.
TEST_F(WindowsServicesTest, CommandsNameWindowsPathsForCmd) {
  writeHost(L"QVD$$$$$.$$0", "new");
  fs::create_directories(host(L"Empty"));
  // The expected text is the host's own path, in its own case, in the OEM code page and within
  // quotes, so that a space in it does not split the argument.
  auto oem = [&](const std::wstring& relative) {
    return "\"" + *oemOf(host(relative).wstring()) + "\"";
  };
  // The target need not exist to be named. "/-Y" makes move ask before it overwrites a file.
  EXPECT_EQ(dos_->commandLine(HostCommand::MoveWithoutReplacing, dosPath("QVD$$$$$.$$0"),
                              dosPath("FILES.DIR")),
            "move /-Y " + oem(L"QVD$$$$$.$$0") + " " + oem(L"FILES.DIR"));
  EXPECT_EQ(dos_->commandLine(HostCommand::Remove, dosPath("QVD$$$$$.$$0"), ""),
            "del " + oem(L"QVD$$$$$.$$0"));
  // The command depends on what is found under the name: a folder gets rmdir, where a file gets
  // del.
  EXPECT_EQ(dos_->commandLine(HostCommand::Remove, dosPath("EMPTY"), ""), "rmdir " + oem(L"Empty"));
  // The folder on the way does not exist, so there is no host path to name and no command is
  // given.
  EXPECT_EQ(dos_->commandLine(HostCommand::Remove, dosPath("NOSUCH\\X"), ""), std::nullopt);
}

TEST_F(WindowsServicesTest, SearchesShowDosNamesAndHonourTheSpecialAttributes) {
  writeHost(L"files.dir", "");
  writeHost(L"hidden.txt", "");
  writeHost(L"sub\\inner.txt", "");
  ASSERT_TRUE(::SetFileAttributesW(host(L"hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  // findNext takes no argument: the search under way is kept in dos_, so a second findFirst before
  // the loop ends would disturb this one.
  auto names = [&](std::uint8_t attributes) {
    std::set<std::string> seen;
    for (auto found = dos_->findFirst(dosPath("*.*"), attributes); found; found = dos_->findNext())
      seen.insert(found->name);
    return seen;
  };
  EXPECT_EQ(names(0), (std::set<std::string>{"FILES.DIR"}));
  // The attributes asked for add to the plain files and do not filter them out, so FILES.DIR is
  // still in the list.
  EXPECT_EQ(names(HiddenAttribute | DirectoryAttribute),
            (std::set<std::string>{"FILES.DIR", "HIDDEN.TXT", "SUB"}));
  // A pattern that matches nothing already fails at findFirst, with FileNotFound.
  auto none = dos_->findFirst(dosPath("*.ZIP"), 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, FileNotFound);
}

// Console bytes to what is no console go out a line at a time.
TEST_F(WindowsServicesTest, ConsoleBytesReachARedirectedOutputUnchanged) {
  const std::wstring file = host(L"console.out").wstring();
  // Others may read while this handle is open; without that, written() could not look into the
  // file between the writes.
  HANDLE out = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, out);
  // What the file holds while it is still open for writing.
  auto written = [&] {
    // Sharing writing is needed here because the output handle still has write access; an open
    // that shared only reading would be refused.
    HANDLE in = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    char buffer[64];
    DWORD got = 0;
    // A failed open or read counts as no bytes, so it shows up as an empty string in the
    // comparison at the end.
    if (in == INVALID_HANDLE_VALUE || !::ReadFile(in, buffer, sizeof buffer, &got, nullptr))
      got = 0;
    if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
    return std::string(buffer, got);
  };
  // What the file held is collected now and compared only when the saved handle is back, so no
  // check runs while the output is redirected.
  std::vector<std::string> seen;
  // Made after the redirection, so the services find the file as standard output no matter when
  // they fetch the handle.
  auto dos = makeWindowsSystemServices();
  const bool console = dos->isConsole(1);
  // The line end sends this text out at once. The backspace after it has no line end and waits, so
  // the first look lacks it and the look after the flush has it. The byte 0xFE must arrive as it
  // is, not converted.
  dos->consoleWrite(bytesOf("\xfe Done.\r\n"));
  dos->consoleOut('\b');
  seen.push_back(written());
  dos->consoleFlush();
  seen.push_back(written());
  // The services go before the handle is put back and closed, so whatever they still do at their
  // end meets an open file.
  dos.reset();
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  ::CloseHandle(out);
  EXPECT_FALSE(console);
  EXPECT_EQ(seen, (std::vector<std::string>{"\xfe Done.\r\n", "\xfe Done.\r\n\b"}));
}

// A full disk takes a write short; the stage gives a folder on a small file
// system in QUELDAR_TEST_FULL_FOLDER.
TEST(WindowsDiskFull, AWriteThatMeetsAFullDiskIsTakenShort) {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = ::GetEnvironmentVariableW(L"QUELDAR_TEST_FULL_FOLDER", folder, MAX_PATH);
  // 0 means that the variable is not set or is empty. If the value does not fit, the call returns
  // the size it would need, which is more than MAX_PATH.
  if (length == 0 || length > MAX_PATH) {
    note(
        "no small file system given (QUELDAR_TEST_FULL_FOLDER): the full disk is shown only "
        "by the error table");
    EXPECT_TRUE(isDiskFull(ERROR_DISK_FULL));
    return;
  }
  const fs::path oldCwd = fs::current_path();
  // The services take DOS paths. Making the folder current lets them say its path in DOS form
  // themselves, which the lines below turn into a full name.
  fs::current_path(folder);
  auto dos = makeWindowsFileServices();
  auto cwd = dos->currentDirectory(dos->currentDrive());
  ASSERT_TRUE(cwd);
  const std::string path =
      std::string(1, static_cast<char>('A' + dos->currentDrive())) + ":\\" + *cwd + "\\FULL.DAT";
  auto handle = dos->create(path, 0);
  ASSERT_TRUE(handle);
  const std::string block(1000, 'x');
  std::size_t taken = 0;
  DosResult<std::size_t> put;
  // At most 100,000 blocks of 1,000 bytes, 100 million in all. On a larger file system the loop
  // runs out with a full last write, and the check for a short one fails.
  for (int i = 0; i < 100'000; ++i) {
    put = dos->write(*handle, bytesOf(block));
    if (!put || *put < block.size()) break;
    taken += *put;
  }
  ASSERT_TRUE(put) << "a full disk is a short write, not a failure: " << put.error().code;
  EXPECT_LT(*put, block.size());
  // The part of the last block that was taken counts too, or the total would not match the file's
  // size below.
  taken += *put;
  // Once full, a write takes nothing and still fails nothing.
  auto more = dos->write(*handle, bytesOf(block));
  ASSERT_TRUE(more) << more.error().code;
  EXPECT_EQ(*more, 0u);
  EXPECT_TRUE(dos->close(*handle));
  note("disk full after " + std::to_string(taken) + " bytes");
  std::error_code sized;
  // With an error code given, a failed file_size does not throw but returns the largest value,
  // which cannot equal the bytes taken.
  EXPECT_EQ(fs::file_size(fs::path(folder) / "FULL.DAT", sized), taken);
  // The services keep a written file held until they end, so they have to go before the file can
  // be removed.
  dos.reset();
  fs::remove(fs::path(folder) / "FULL.DAT");
  fs::current_path(oldCwd);
}

TEST(WindowsErrors, EachSystemErrorReadsAsItsDosError) {
  struct Case {
    DWORD hostError;
    DosFailure failure;
  };
  // Sharing, lock and disk-full errors all have the code AccessDenied and differ only in the
  // extended error; device errors such as a drive not ready share FailOnCritical in the same way.
  // The last row shows what an error outside the table becomes.
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, {FileNotFound, FileNotFound}},
      {ERROR_PATH_NOT_FOUND, {PathNotFound, PathNotFound}},
      {ERROR_TOO_MANY_OPEN_FILES, {TooManyOpenFiles, TooManyOpenFiles}},
      {ERROR_ACCESS_DENIED, {AccessDenied, AccessDenied}},
      {ERROR_SHARING_VIOLATION, {AccessDenied, SharingViolation}},
      {ERROR_LOCK_VIOLATION, {AccessDenied, LockViolation}},
      {ERROR_NOT_SAME_DEVICE, {NotSameDevice, NotSameDevice}},
      {ERROR_FILE_EXISTS, {FileExists, FileExists}},
      {ERROR_ALREADY_EXISTS, {FileExists, FileExists}},
      {ERROR_DISK_FULL, {AccessDenied, CannotMakeEntry}},
      {ERROR_HANDLE_DISK_FULL, {AccessDenied, CannotMakeEntry}},
      {ERROR_NOT_READY, {FailOnCritical, DriveNotReady}},
      {ERROR_WRITE_PROTECT, {FailOnCritical, WriteProtected}},
      {ERROR_CRC, {FailOnCritical, CrcError}},
      {ERROR_GEN_FAILURE, {FailOnCritical, GeneralFailure}},
      {ERROR_INVALID_NAME, {PathNotFound, PathNotFound}},
      {ERROR_NEGATIVE_SEEK, {InvalidFunction, InvalidFunction}},
      {ERROR_NOT_ENOUGH_MEMORY, {InsufficientMemory, InsufficientMemory}},
      {ERROR_NETNAME_DELETED, {AccessDenied, AccessDenied}},  // not listed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostError);
    EXPECT_EQ(dosFailureOfWindowsError(c.hostError), c.failure);
  }
  // For a transfer the direction refines a general failure: true, for writing, gives WriteFault,
  // and false gives ReadFault, where the plain table says GeneralFailure.
  EXPECT_EQ(ioFailureOfWindowsError(ERROR_GEN_FAILURE, true).extended, WriteFault);
  EXPECT_EQ(ioFailureOfWindowsError(ERROR_GEN_FAILURE, false).extended, ReadFault);
  EXPECT_TRUE(isDiskFull(ERROR_DISK_FULL));
  EXPECT_TRUE(isDiskFull(ERROR_HANDLE_DISK_FULL));
  // The question is put to the host's error, not the DOS code: a full disk and a denied access
  // both read as AccessDenied, but only the first makes a short write.
  EXPECT_FALSE(isDiskFull(ERROR_ACCESS_DENIED));

  // Each host error may stand in the table only once; insert reports false for one it has already
  // met.
  std::set<std::uint32_t> listed;
  for (const WindowsErrorMapping& mapping : windowsErrorMappings())
    EXPECT_TRUE(listed.insert(mapping.hostError).second) << mapping.hostError << " twice";
}

}  // namespace
}  // namespace queldar::platform
