// The Linux host services on real files in a scratch directory: how DOS
// names reach host names, what is refused, sharing between processes and
// the replacement of a file under its old host name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DosNameBytes.h"
#include "platform/LinuxFileServices.h"
#include "platform/LinuxShellWords.h"
#include "platform_linux_fixture.h"
#include "platform_linux_host_calls.h"

namespace queldar::platform {
namespace {

namespace fs = std::filesystem;

TEST_F(LinuxServicesTest, DosNamesReachHostNamesWhateverTheirCase) {
  writeHost("files.dir", "lower");
  writeHost("downloads/List.Txt", "folded");
  writeHost("MixedCase/Readme", "upper");
  writeHost("UPLOADERS", "folded");
  writeHost("uploader.s", "own");

  EXPECT_EQ(readAll(*dos_, dosPath("FILES.DIR")), "lower");
  EXPECT_EQ(readAll(*dos_, dosPath("DOWNLOAD.S\\LIST.TXT")), "folded");
  EXPECT_EQ(readAll(*dos_, dosPath("MIXEDCAS.E/README")), "upper");  // both separators
  // The root is reached from C:\ through the same lookup.
  const std::string fromRoot = dosUpper("C:\\" + root_.relative_path().string() + "\\FILES.DIR");
  EXPECT_EQ(readAll(*dos_, fromRoot), "lower");
  // A name that is the DOS name itself wins over one that only folds to it,
  // though it comes later in byte order.
  EXPECT_EQ(readAll(*dos_, dosPath("UPLOADER.S")), "own");
}

TEST_F(LinuxServicesTest, MissingFileAndMissingDirectoryAreTold) {
  writeHost("files.dir", "x");
  struct Case {
    std::string path;
    std::uint16_t code;
  };
  const std::vector<Case> cases = {
      {dosPath("NOSUCH.DIR"), FileNotFound},
      {dosPath("NOSUCH\\FILES.DIR"), PathNotFound},
      {dosPath("FILES.DIR\\X"), PathNotFound},  // a file where a directory should be
      {"D:\\FILES.DIR", PathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = dos_->open(c.path, ReadAccess);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, c.code);
    EXPECT_EQ(removalRefusal(*dos_, c.path, dosPath("NONE.TMP")), c.code);
  }
  auto created = dos_->create(dosPath("NOSUCH\\NEW.TXT"), 0);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, PathNotFound);
}

// A sibling that wins the lookup by its own name must not draw a relative
// name out of the working directory, whose host name only folds to it.
TEST_F(LinuxServicesTest, RelativeNamesStayInTheWorkingDirectory) {
  writeHost("download.s/only.txt", "sibling");
  writeHost("downloads/only.txt", "working");
  fs::current_path(host("downloads"));
  auto run = makeLinuxFileServices();

  auto cwd = run->currentDirectory(2);
  ASSERT_TRUE(cwd);
  EXPECT_EQ("C:\\" + *cwd, dosPath("DOWNLOAD.S"));
  EXPECT_EQ(readAll(*run, "C:\\" + *cwd + "\\ONLY.TXT"), "working");
  // The working directory is taken once, when the run first needs it.
  auto kept = dos_->currentDirectory(2);
  ASSERT_TRUE(kept);
  EXPECT_EQ("C:\\" + *kept, dosRoot_);
}

// A folder is listed once for all the names looked up in it. What another
// program changes there meanwhile shows where a name is used, since every
// call that reaches a file asks the disk; a name it adds is found once this
// run has changed the folder itself.
// A file's length comes from one look at its status, its read position
// left where it was; one that 32 bits cannot hold measures as beyond DOS.
TEST_F(LinuxServicesTest, AFilesLengthIsOneLookAtItsStatus) {
  writeHost("list.zip", std::string(1234, 'z'));
  {
    std::ofstream sparse(root_ / "huge.zip", std::ios::binary);
    sparse.seekp(5LL << 30);
    sparse.put('z');
  }
  auto list = dos_->open(dosPath("LIST.ZIP"), 0);
  auto huge = dos_->open(dosPath("HUGE.ZIP"), 0);
  ASSERT_TRUE(list && huge);
  std::array<std::uint8_t, 600> start;
  ASSERT_EQ(dos_->read(*list, start), 600u);
  HostCallRecorder recorder;
  EXPECT_EQ(dos_->length(*list), 1234u);
  EXPECT_EQ(dos_->length(*huge), DosFileServices::kLengthBeyondDos);
  EXPECT_EQ(namesOf(recorder.calls()), (std::vector<std::string>{"fstat", "fstat"}));
  EXPECT_EQ(dos_->read(*list, start), 600u);
  EXPECT_TRUE(dos_->close(*list) && dos_->close(*huge));
}

TEST_F(LinuxServicesTest, AFolderIsListedOnceUntilTheRunChangesIt) {
  writeHost("files.dir", "old");
  writeHost("gone.txt", "gone");
  EXPECT_EQ(readAll(*dos_, dosPath("FILES.DIR")), "old");

  writeHost("later.txt", "later");
  fs::remove(host("gone.txt"));
  EXPECT_EQ(failureCode(dos_->open(dosPath("LATER.TXT"), ReadAccess)), FileNotFound);
  EXPECT_EQ(failureCode(dos_->open(dosPath("GONE.TXT"), ReadAccess)), FileNotFound);
  EXPECT_EQ(failureCode(dos_->findFirst(dosPath("*.TXT"), 0)), FileNotFound);

  auto made = dos_->create(dosPath("NEW.TXT"), 0);
  ASSERT_TRUE(made);
  ASSERT_TRUE(dos_->close(*made));
  EXPECT_EQ(readAll(*dos_, dosPath("LATER.TXT")), "later");
}

// Looking names up is no use of the folder: its access time stays, where a
// listing would have moved one that is a day old.
TEST_F(LinuxServicesTest, ListingAFolderLeavesItsAccessTimeAlone) {
  writeHost("files.dir", "old");
  const timespec old[2] = {{946684800, 0}, {0, UTIME_OMIT}};  // accessed in 2000
  ASSERT_EQ(::utimensat(AT_FDCWD, root_.c_str(), old, 0), 0);
  EXPECT_EQ(readAll(*dos_, dosPath("FILES.DIR")), "old");
  auto found = dos_->findFirst(dosPath("*.*"), 0);
  ASSERT_TRUE(found);
  struct stat status;
  ASSERT_EQ(::stat(root_.c_str(), &status), 0);
  EXPECT_EQ(status.st_atim.tv_sec, old[0].tv_sec);
}

// Each name this run makes or replaces is seen by the very next lookup in
// its folder, at both ends of a replacement between folders.
TEST_F(LinuxServicesTest, NamesTheRunChangesAreSeenByTheNextLookup) {
  writeHost("files.dir", "old");
  writeHost("later.txt", "later");
  writeHost("sub/inner.txt", "inner");
  EXPECT_EQ(readAll(*dos_, dosPath("FILES.DIR")), "old");
  EXPECT_EQ(readAll(*dos_, dosPath("SUB\\INNER.TXT")), "inner");

  auto made = dos_->create(dosPath("QVD$$$$$.$$0"), 0);
  ASSERT_TRUE(made);
  ASSERT_TRUE(dos_->write(*made, bytesOf("new")));
  ASSERT_TRUE(dos_->close(*made));
  EXPECT_EQ(readAll(*dos_, dosPath("QVD$$$$$.$$0")), "new");

  // Replaced: the name it came from is free.
  ASSERT_TRUE(dos_->replace(dosPath("FILES.DIR"), dosPath("QVD$$$$$.$$0"), std::nullopt));
  EXPECT_EQ(readAll(*dos_, dosPath("FILES.DIR")), "new");
  EXPECT_EQ(failureCode(dos_->open(dosPath("QVD$$$$$.$$0"), ReadAccess)), FileNotFound);
  // Between folders: both ends are seen.
  ASSERT_TRUE(dos_->replace(dosPath("FILES.DIR"), dosPath("SUB\\INNER.TXT"), std::nullopt));
  EXPECT_EQ(readAll(*dos_, dosPath("FILES.DIR")), "inner");
  EXPECT_EQ(failureCode(dos_->open(dosPath("SUB\\INNER.TXT"), ReadAccess)), FileNotFound);
  ASSERT_TRUE(dos_->replace(dosPath("LATER.TXT"), dosPath("FILES.DIR"), std::nullopt));
  EXPECT_EQ(readAll(*dos_, dosPath("LATER.TXT")), "inner");
}

TEST_F(LinuxServicesTest, WorkingDirectoryWithoutDosFormIsRefused) {
  fs::create_directories(host("a.b.c"));
  fs::current_path(host("a.b.c"));
  auto run = makeLinuxFileServices();
  EXPECT_FALSE(run->currentDirectory(2));
  EXPECT_FALSE(run->currentDirectory(3));
}

// Root as well: the owner-write bit alone decides.
TEST_F(LinuxServicesTest, OwnerWriteBitClearIsReadOnly) {
  writeHost("files.dir", "keep");
  fs::permissions(host("files.dir"),
                  fs::perms::owner_read | fs::perms::group_write | fs::perms::others_write);

  auto writing = dos_->open(dosPath("FILES.DIR"), WriteAccess);
  ASSERT_FALSE(writing);
  EXPECT_EQ(writing.error().code, AccessDenied);
  auto created = dos_->create(dosPath("FILES.DIR"), 0);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, AccessDenied);
  EXPECT_EQ(removalRefusal(*dos_, dosPath("FILES.DIR"), dosPath("NONE.TMP")), AccessDenied);

  EXPECT_EQ(readAll(*dos_, dosPath("FILES.DIR")), "keep");
  auto found = dos_->findFirst(dosPath("FILES.DIR"), 0);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->attributes, ReadOnlyAttribute);
}

TEST_F(LinuxServicesTest, UnreadableFileIsAccessDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its permission bits";
  writeHost("secret.txt", "x");
  fs::permissions(host("secret.txt"), fs::perms::owner_write);
  auto opened = dos_->open(dosPath("SECRET.TXT"), ReadAccess);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, AccessDenied);
}

TEST_F(LinuxServicesTest, WhatIsNoPlainFileIsRefusedWithoutWaiting) {
  fs::create_directories(host("subdir"));
  ASSERT_EQ(::mkfifo(host("pipe").c_str(), 0666), 0);
  struct Case {
    std::string path;
    std::uint8_t mode;
  };
  const std::vector<Case> cases = {
      {dosPath("SUBDIR"), ReadAccess},    {dosPath("SUBDIR"), WriteAccess},
      {dosPath("PIPE"), ReadAccess},      {dosPath("PIPE"), WriteAccess},
      {dosPath("PIPE"), DenyNoneSharing}, {"C:\\DEV\\NULL", ReadAccess},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " mode " + std::to_string(c.mode));
    auto opened = dos_->open(c.path, c.mode);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, AccessDenied);
  }
  auto created = dos_->create(dosPath("PIPE"), 0);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, AccessDenied);
  EXPECT_EQ(removalRefusal(*dos_, dosPath("SUBDIR"), dosPath("NONE.TMP")), AccessDenied);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(LinuxServicesTest, WritingNeverFollowsALinkAtTheName) {
  writeHost("target.txt", "untouched");
  fs::create_symlink("target.txt", host("link.txt"));
  fs::create_symlink("nowhere.txt", host("dangling.txt"));
  // Nor through a second name of a file: it is not this name's alone.
  writeHost("victim.txt", "untouched");
  fs::create_hard_link(host("victim.txt"), host("hardlink.txt"));

  for (const std::string name : {"LINK.TXT", "DANGLING.TXT", "HARDLINK.TXT"}) {
    SCOPED_TRACE(name);
    auto opened = dos_->open(dosPath(name), WriteAccess);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, AccessDenied);
    auto created = dos_->create(dosPath(name), 0);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code, AccessDenied);
  }
  EXPECT_EQ(readHost(host("target.txt")), "untouched");
  EXPECT_EQ(readHost(host("victim.txt")), "untouched");
  EXPECT_FALSE(fs::exists(host("nowhere.txt")));
  EXPECT_TRUE(fs::is_symlink(host("link.txt")));
  // Reading goes through the link.
  EXPECT_EQ(readAll(*dos_, dosPath("LINK.TXT")), "untouched");
}

// A link in a folder that neither root nor the run's user owns leads only to
// what that folder's owner owns, at any place of a path and for every kind of
// call; links that stay within one owner's files, or that root or the run's
// own user made, are followed as ever.
TEST_F(LinuxServicesTest, LinksOutOfAnotherAccountsFolderLeadOnlyToItsFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  constexpr uid_t kOther = 65534;
  auto own = [&](const std::string& relative, uid_t user) {
    ASSERT_EQ(::lchown(host(relative).c_str(), user, user), 0) << relative;
  };
  writeHost("secret.txt", "root's");
  writeHost("secrets/inner.txt", "root's");
  writeHost("other/own.txt", "other's");
  writeHost("other/owndir/inner.txt", "other's");
  for (const char* made : {"other", "other/own.txt", "other/owndir", "other/owndir/inner.txt"})
    own(made, kOther);
  const std::vector<std::pair<std::string, std::string>> links = {
      {"other/tofile", root_.string() + "/secret.txt"},  // absolute, to root's file
      {"other/up", "../secret.txt"},                     // relative, out of the folder
      {"other/todir", "../secrets"},                     // to root's folder
      {"other/toown", "own.txt"},
      {"other/toowndir", "owndir"},
      {"other/chain", "tofile"},  // through another link of the same folder
      {"other/loop", "loop"},
      {"mine", "secret.txt"},  // root's own folder: anything
  };
  for (const auto& [at, target] : links) {
    fs::create_symlink(target, host(at));
    own(at, kOther);
  }

  struct Case {
    std::string path;
    std::uint16_t code;  // 0: read
  };
  const std::vector<Case> reads = {
      {"OTHER\\TOFILE", AccessDenied},
      {"OTHER\\UP", AccessDenied},
      {"OTHER\\CHAIN", AccessDenied},
      {"OTHER\\LOOP", AccessDenied},
      {"OTHER\\TODIR\\INNER.TXT", AccessDenied},
      {"OTHER\\TOOWN", 0},
      {"OTHER\\TOOWNDIR\\INNER.TXT", 0},
      {"MINE", 0},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.path);
    auto opened = dos_->open(dosPath(c.path), ReadAccess);
    EXPECT_EQ(failureCode(opened), c.code);
    if (opened) {
      EXPECT_TRUE(dos_->close(*opened));
    }
  }
  // The refusals tell the link and the owners that the rule looked at.
  const struct {
    std::string path;
    FileUse use;
    std::optional<RefusalReason> reason;
  } told[] = {
      {"OTHER\\TOFILE", FileUse::Read, refusal::UnsafeLink{kOther, 0, false}},
      {"OTHER\\CHAIN", FileUse::Read, refusal::UnsafeLink{kOther, 0, false}},
      {"OTHER\\TODIR\\INNER.TXT", FileUse::Read, refusal::UnsafeLink{kOther, 0, true}},
      {"OTHER\\TODIR\\QVD$$$$$.$$0", FileUse::Write, refusal::UnsafeLink{kOther, 0, true}},
      {"OTHER\\TOFILE", FileUse::Remove, refusal::UnsafeLink{kOther, 0, false}},
      {"OTHER\\TOOWN", FileUse::Read, std::nullopt},
      {"OTHER\\TOOWNDIR\\INNER.TXT", FileUse::Read, std::nullopt},
  };
  for (const auto& c : told) {
    SCOPED_TRACE(c.path);
    auto refused = dos_->wouldRefuse(dosPath(c.path), c.use);
    if (!c.reason) {
      EXPECT_FALSE(refused);
      continue;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (HostRefusal{DosFailure{AccessDenied, AccessDenied}, c.reason}));
  }
  // Nothing is made or replaced through a folder link that may not be
  // followed, nor searched there.
  EXPECT_EQ(failureCode(dos_->create(dosPath("OTHER\\TODIR\\QVD$$$$$.$$0"), 0)), AccessDenied);
  EXPECT_EQ(failureCode(dos_->findFirst(dosPath("OTHER\\TODIR\\*.*"), 0)), AccessDenied);
  auto replaced =
      dos_->replace(dosPath("OTHER\\TODIR\\INNER.TXT"), dosPath("OTHER\\OWN.TXT"), std::nullopt);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(),
            (ReplacementFailure{ReplacementHalf::Removal, {AccessDenied, AccessDenied}}));
  EXPECT_EQ(std::distance(fs::directory_iterator(host("secrets")), fs::directory_iterator()), 1);
  EXPECT_EQ(readHost(host("secrets/inner.txt")), "root's");
  // A link is judged by what it names, as reading judges it: one that may
  // not be followed is not replaced either.
  EXPECT_EQ(removalRefusal(*dos_, dosPath("OTHER\\TOFILE"), dosPath("OTHER\\NONE.TMP")),
            AccessDenied);
  EXPECT_TRUE(fs::is_symlink(host("other/tofile")));
  EXPECT_EQ(removalRefusal(*dos_, dosPath("OTHER\\TOOWN"), dosPath("OTHER\\NONE.TMP")), 0);
  EXPECT_TRUE(fs::is_symlink(host("other/toown")));
  EXPECT_EQ(readHost(host("other/own.txt")), "other's");
  // Within the account's own files the folder link works for making files.
  auto made = dos_->create(dosPath("OTHER\\TOOWNDIR\\NEW.TXT"), 0);
  ASSERT_TRUE(made);
  ASSERT_TRUE(dos_->close(*made));
  EXPECT_TRUE(fs::exists(host("other/owndir/NEW.TXT")));
}

// Folders that others may write: with the sticky bit only links of root's
// or of the run's user are followed, without it none; a link of one account
// that leads on to a link in another account's folder is refused; and every
// hop is judged, inside a folder link's text as at the file's own name.
TEST_F(LinuxServicesTest, LinksInFoldersOthersMayWriteAreFollowedOnlyByTheKernelsStickyRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give links to other accounts";
  constexpr uid_t kOther = 65534, kThird = 65533;
  auto own = [&](const std::string& relative, uid_t user, gid_t group = 0) {
    ASSERT_EQ(::lchown(host(relative).c_str(), user, group), 0) << relative;
  };
  writeHost("secret.txt", "root's");
  writeHost("third/own.txt", "third's");
  own("third/own.txt", kThird);
  own("third", kThird);
  for (const auto& [folder, mode] : {std::pair{"sticky", 01777}, std::pair{"group", 02775}}) {
    fs::create_directories(host(folder));
    own(folder, 0, kOther);
    ASSERT_EQ(::chmod(host(folder).c_str(), mode), 0);
  }
  fs::create_directories(host("other"));
  own("other", kOther);
  const struct {
    std::string at, target;
    uid_t owner;
  } links[] = {
      {"sticky/roots", "../secret.txt", 0}, {"sticky/theirs", "../secret.txt", kOther},
      {"sticky/todir", "../third", 0},      {"group/roots", "../secret.txt", 0},
      {"group/todir", "../third", 0},       {"other/tothird", "../third/link", kOther},
      {"third/link", "own.txt", kThird},    {"other/viastick", "../sticky/roots", kOther},
  };
  for (const auto& link : links) {
    fs::create_symlink(link.target, host(link.at));
    own(link.at, link.owner);
  }
  const DosFailure denied{AccessDenied, AccessDenied};
  // Each names the link it refused: the file's own name, or a folder's on
  // the way.
  auto shared = [&](uid_t linkOwner, std::uint32_t mode, const char* link) {
    return HostRefusal{denied, refusal::LinkInSharedFolder{0, linkOwner, mode, dosPath(link)}};
  };
  const std::vector<AskedRefusal> cases = {
      {dosPath("STICKY\\ROOTS"), FileUse::Read, std::nullopt},
      {dosPath("STICKY\\THEIRS"), FileUse::Read, shared(kOther, 01777, "STICKY\\THEIRS")},
      {dosPath("STICKY\\TODIR\\OWN.TXT"), FileUse::Read, std::nullopt},
      {dosPath("GROUP\\ROOTS"), FileUse::Read, shared(0, 02775, "GROUP\\ROOTS")},
      {dosPath("GROUP\\TODIR\\OWN.TXT"), FileUse::Read, shared(0, 02775, "GROUP\\TODIR")},
      {dosPath("GROUP\\ROOTS"), FileUse::Remove, shared(0, 02775, "GROUP\\ROOTS")},
      // Across two accounts: the other's link to a link of the third's.
      {dosPath("OTHER\\TOTHIRD"), FileUse::Read,
       HostRefusal{denied, refusal::UnsafeLink{kOther, kThird, false}}},
      // The other's link through root's link in the sticky folder, to root's
      // file: still bound to the other's files.
      {dosPath("OTHER\\VIASTICK"), FileUse::Read,
       HostRefusal{denied, refusal::UnsafeLink{kOther, 0, false}}},
  };
  expectAskedAsMet(*dos_, cases);
  EXPECT_EQ(readAll(*dos_, dosPath("STICKY\\ROOTS")), "root's");
  EXPECT_EQ(readHost(host("secret.txt")), "root's");
}

// A folder that others may write without the sticky bit is no place to make
// or replace a file: what is made there could be swapped before it is in
// place. With the sticky bit, or written by its owner alone, it is.
TEST_F(LinuxServicesTest, NoFileIsMadeOrReplacedInAFolderOthersMayWriteWithoutTheStickyBit) {
  writeHost("group/files.dir", "old");
  writeHost("sticky/files.dir", "old");
  ASSERT_EQ(::chmod(host("group").c_str(), 02775), 0);
  ASSERT_EQ(::chmod(host("sticky").c_str(), 01777), 0);
  const HostRefusal shared{{AccessDenied, AccessDenied}, refusal::SharedFolder{::geteuid(), 02775}};
  const std::vector<AskedRefusal> cases = {
      {dosPath("GROUP\\QVD$$$$$.$$0"), FileUse::Write, shared},
      {dosPath("GROUP\\FILES.DIR"), FileUse::Write, shared},
      {dosPath("GROUP\\FILES.DIR"), FileUse::Remove, shared},
      {dosPath("GROUP\\FILES.DIR"), FileUse::Read, std::nullopt},
      {dosPath("STICKY\\QVD$$$$$.$$0"), FileUse::Write, std::nullopt},
      {dosPath("STICKY\\FILES.DIR"), FileUse::Remove, std::nullopt},
  };
  expectAskedAsMet(*dos_, cases);
  EXPECT_FALSE(fs::exists(host("group/QVD$$$$$.$$0")));
  EXPECT_EQ(readHost(host("group/files.dir")), "old");
}

// A file with a second name, read from a folder another account may write
// (by its mode, or as its owner), is refused: no one can tell which of its
// names is the real one. In a folder of root's or the run's user alone it
// is read as ever.
TEST_F(LinuxServicesTest, AFileWithTwoNamesIsNotReadFromAFolderAnotherAccountMayWrite) {
  writeHost("own/files.dir", "own");
  writeHost("shared/files.dir", "shared");
  writeHost("elsewhere/secret", "secret");
  fs::create_hard_link(host("own/files.dir"), host("own/second"));
  fs::create_hard_link(host("elsewhere/secret"), host("shared/allfiles.zip"));
  ASSERT_EQ(::chmod(host("shared").c_str(), 01777), 0);
  const HostRefusal twoNames{{AccessDenied, AccessDenied}, refusal::SharedHardLink{2}};
  std::vector<AskedRefusal> cases = {
      {dosPath("OWN\\FILES.DIR"), FileUse::Read, std::nullopt},
      {dosPath("SHARED\\ALLFILES.ZIP"), FileUse::Read, twoNames},
      {dosPath("SHARED\\FILES.DIR"), FileUse::Read, std::nullopt},
  };
  if (::geteuid() == 0) {
    writeHost("others/files.dir", "theirs");
    writeHost("elsewhere/theirs", "secret");
    fs::create_hard_link(host("elsewhere/theirs"), host("others/list"));
    ASSERT_EQ(::chown(host("others").c_str(), 65534, 65534), 0);
    cases.push_back({dosPath("OTHERS\\LIST"), FileUse::Read,
                     HostRefusal{{AccessDenied, AccessDenied}, refusal::SharedHardLink{2}}});
    cases.push_back({dosPath("OTHERS\\FILES.DIR"), FileUse::Read, std::nullopt});
  }
  expectAskedAsMet(*dos_, cases);
}

// The configuration decides what the run rewrites: it is used only where no
// account but root and the run's user could change it, by its owner, its
// mode (and so its access control list's mask), or its folder's.
TEST_F(LinuxServicesTest, AConfigurationIsUsedOnlyWhereNoOtherAccountCouldChangeIt) {
  using Who = refusal::UntrustedConfiguration::Who;
  const uid_t me = ::geteuid();
  auto untrusted = [](Who who, std::uint32_t owner, std::uint32_t mode) {
    return HostRefusal{{AccessDenied, AccessDenied},
                       refusal::UntrustedConfiguration{who, owner, mode}};
  };
  writeHost("own/q.cfg", "x");
  writeHost("own/writable.cfg", "x");
  writeHost("own/aclwrite.cfg", "x");
  writeHost("group/q.cfg", "x");
  writeHost("sticky/q.cfg", "x");
  for (const char* file : {"own/q.cfg", "group/q.cfg", "sticky/q.cfg", "own/aclwrite.cfg"})
    ASSERT_EQ(::chmod(host(file).c_str(), 0644), 0);
  ASSERT_EQ(::chmod(host("own").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(host("own/writable.cfg").c_str(), 0664), 0);
  // Another user let write it by the access control list: its mask shows it.
  ASSERT_EQ(std::system(("setfacl -m u:65534:rw " + host("own/aclwrite.cfg").string()).c_str()), 0);
  ASSERT_EQ(::chmod(host("group").c_str(), 02775), 0);
  ASSERT_EQ(::chmod(host("sticky").c_str(), 01777), 0);
  std::vector<AskedRefusal> cases = {
      {dosPath("OWN\\Q.CFG"), FileUse::Configuration, std::nullopt},
      {dosPath("OWN\\WRITABLE.CFG"), FileUse::Configuration, untrusted(Who::FileWriters, me, 0664)},
      {dosPath("OWN\\ACLWRITE.CFG"), FileUse::Configuration, untrusted(Who::FileWriters, me, 0664)},
      {dosPath("GROUP\\Q.CFG"), FileUse::Configuration, untrusted(Who::FolderWriters, me, 02775)},
      {dosPath("STICKY\\Q.CFG"), FileUse::Configuration, std::nullopt},
      // Read as any other file, the same files are not refused.
      {dosPath("GROUP\\Q.CFG"), FileUse::Read, std::nullopt},
  };
  if (me == 0) {
    writeHost("theirs/q.cfg", "x");
    writeHost("theirs/roots.cfg", "x");
    writeHost("sticky/theirs.cfg", "x");
    ASSERT_EQ(::chown(host("theirs/q.cfg").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(host("sticky/theirs.cfg").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(host("theirs").c_str(), 65534, 65534), 0);
    for (const char* file : {"theirs/q.cfg", "theirs/roots.cfg", "sticky/theirs.cfg"})
      ASSERT_EQ(::chmod(host(file).c_str(), 0644), 0);
    cases.push_back(
        {dosPath("THEIRS\\Q.CFG"), FileUse::Configuration, untrusted(Who::FileOwner, 65534, 0644)});
    cases.push_back({dosPath("THEIRS\\ROOTS.CFG"), FileUse::Configuration,
                     untrusted(Who::FolderOwner, 65534, 0755)});
    cases.push_back({dosPath("STICKY\\THEIRS.CFG"), FileUse::Configuration,
                     untrusted(Who::FileOwner, 65534, 0644)});
  }
  for (const AskedRefusal& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(dos_->wouldRefuse(c.path, c.use), c.refusal);
  }
}

// What the services would refuse is what they refuse, told by the rule that
// refuses it: asked first, then done, for each use of each file.
TEST_F(LinuxServicesTest, EachRefusalIsToldByTheRuleThatMakesIt) {
  writeHost("target.txt", "kept");
  fs::create_symlink("target.txt", host("link.tmp"));
  writeHost("hard.tmp", "kept");
  fs::create_hard_link(host("hard.tmp"), host("second.tmp"));
  fs::create_directories(host("folder.tmp"));
  ASSERT_EQ(::mkfifo(host("pipe.tmp").c_str(), 0600), 0);
  writeHost("ro.tmp", "kept");
  fs::permissions(host("ro.tmp"), fs::perms::owner_read);
  writeHost("plain.tmp", "plain");
  // Another run holds a file it wrote until it ends.
  auto other = makeLinuxFileServices();
  auto held = other->create(dosPath("HELD.TMP"), 0);
  ASSERT_TRUE(held);
  ASSERT_TRUE(other->close(*held));
  if (::geteuid() == 0) {
    writeHost("theirs.tmp", "theirs");
    ASSERT_EQ(::chown(host("theirs.tmp").c_str(), 65534, 65534), 0);
  }

  using refusal::FileKind;
  const DosFailure denied{AccessDenied, AccessDenied};
  const DosFailure missing{FileNotFound, FileNotFound};
  std::vector<AskedRefusal> cases = {
      {dosPath("LINK.TMP"), FileUse::Write, HostRefusal{denied, refusal::Link{}}},
      {dosPath("LINK.TMP"), FileUse::Read, std::nullopt},
      {dosPath("HARD.TMP"), FileUse::Write, HostRefusal{denied, refusal::SeveralNames{2}}},
      {dosPath("FOLDER.TMP"), FileUse::Read,
       HostRefusal{denied, refusal::NotAFile{FileKind::Folder}}},
      {dosPath("FOLDER.TMP"), FileUse::Write,
       HostRefusal{denied, refusal::NotAFile{FileKind::Folder}}},
      {dosPath("FOLDER.TMP"), FileUse::Remove,
       HostRefusal{denied, refusal::NotAFile{FileKind::Folder}}},
      {dosPath("PIPE.TMP"), FileUse::Read, HostRefusal{denied, refusal::NotAFile{FileKind::Fifo}}},
      {dosPath("PIPE.TMP"), FileUse::Write, HostRefusal{denied, refusal::NotAFile{FileKind::Fifo}}},
      {dosPath("RO.TMP"), FileUse::Read, std::nullopt},
      {dosPath("RO.TMP"), FileUse::Write, HostRefusal{denied, refusal::ReadOnly{}}},
      {dosPath("RO.TMP"), FileUse::Remove, HostRefusal{denied, refusal::ReadOnly{}}},
      {dosPath("HELD.TMP"), FileUse::Write,
       HostRefusal{{AccessDenied, SharingViolation}, refusal::HeldElsewhere{}}},
      {dosPath("NEW.TMP"), FileUse::Read, HostRefusal{missing, std::nullopt}},
      {dosPath("NEW.TMP"), FileUse::Remove, HostRefusal{missing, std::nullopt}},
      {dosPath("NOSUCH\\NEW.TMP"), FileUse::Write,
       HostRefusal{{PathNotFound, PathNotFound}, std::nullopt}},
      {dosPath("NEW.TMP"), FileUse::Write, std::nullopt},
      {dosPath("PLAIN.TMP"), FileUse::Read, std::nullopt},
      {dosPath("PLAIN.TMP"), FileUse::Write, std::nullopt},
      {dosPath("PLAIN.TMP"), FileUse::Remove, std::nullopt},
  };
  if (::geteuid() == 0) {
    cases.push_back({dosPath("THEIRS.TMP"), FileUse::Write,
                     HostRefusal{denied, refusal::OtherOwner{65534, 0}}});
  }
  expectAskedAsMet(*dos_, cases);
  EXPECT_EQ(readHost(host("target.txt")), "kept");
  EXPECT_EQ(readHost(host("ro.tmp")), "kept");
}

// A folder in which no name may be made or removed: a read-only mount, or
// (not as root) one the run's user may not write.
TEST_F(LinuxServicesTest, AFolderThatMayNotBeChangedIsToldAsSuch) {
  writeHost("locked/files.dir", "old");
  const fs::path locked = host("locked");
  bool mounted = false;
  if (::geteuid() == 0) {
    mounted = ::mount("tmpfs", locked.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
    if (!mounted) GTEST_SKIP() << "cannot mount a read-only file system here";
  } else {
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const std::string newFile = dosPath("LOCKED\\QVD$$$$$.$$0");
  auto refused = dos_->wouldRefuse(newFile, FileUse::Write);
  ASSERT_TRUE(refused);
  ASSERT_TRUE(refused->reason);
  const auto* reason = std::get_if<refusal::FolderNotWritable>(&*refused->reason);
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(reason->readOnlyFileSystem, mounted);
  EXPECT_EQ(reason->user, ::geteuid());
  auto created = dos_->create(newFile, 0);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), refused->failure);
  if (mounted) {
    ::umount2(locked.c_str(), MNT_DETACH);
  } else {
    // The file there may not be replaced either.
    auto removal = dos_->wouldRefuse(dosPath("LOCKED\\FILES.DIR"), FileUse::Remove);
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->failure.code, AccessDenied);
    fs::permissions(locked, fs::perms::owner_all);
  }
}

// The commands are the host's own paths, quoted so that the shell takes
// them as they stand: done by the shell, they do what they say.
TEST_F(LinuxServicesTest, CommandsNameHostPathsForTheShell) {
  writeHost("it's $HOME/QVD$$$$$.$$0", "new directory");
  fs::create_directories(host("it's $HOME/empty"));
  const std::string folder = dosPath("IT'S $HO.ME");
  const std::string quoted = "'" + root_.string() + "/it'\\''s $HOME";
  EXPECT_EQ(dos_->commandLine(HostCommand::MoveWithoutReplacing, folder + "\\QVD$$$$$.$$0",
                              folder + "\\FILES.DIR"),
            "mv -n " + quoted + "/QVD$$$$$.$$0' " + quoted + "/FILES.DIR'");
  EXPECT_EQ(dos_->commandLine(HostCommand::Remove, folder + "\\EMPTY", ""),
            "rmdir -- " + quoted + "/empty'");
  EXPECT_EQ(dos_->commandLine(HostCommand::Remove, dosPath("NOSUCH\\X"), ""), std::nullopt);

  for (const auto& [command, path, target] :
       {std::tuple{HostCommand::MoveWithoutReplacing, folder + "\\QVD$$$$$.$$0",
                   folder + "\\FILES.DIR"},
        std::tuple{HostCommand::Remove, folder + "\\EMPTY", std::string()}}) {
    auto line = dos_->commandLine(command, path, target);
    ASSERT_TRUE(line);
    EXPECT_EQ(std::system(line->c_str()), 0) << *line;
  }
  EXPECT_EQ(readHost(host("it's $HOME/FILES.DIR")), "new directory");
  EXPECT_FALSE(fs::exists(host("it's $HOME/QVD$$$$$.$$0")));
  EXPECT_FALSE(fs::exists(host("it's $HOME/empty")));
}

// Run by bash (the quoting is bash's, zsh's and ksh's), each command the
// host prints does what it says to the file it names, whatever bytes the
// path holds: a blank, a quote, a dollar, a leading dash, bytes 128 to 255.
TEST_F(LinuxServicesTest, CommandsRunAsPrintedOnAnyPath) {
  const std::string name = "-a b/x'$y/\xC3\xA9\x80\xFF";
  writeHost(name + "/qvd$$$$$.$$0", "new directory");
  writeHost(name + "/files.lf", "one\ntwo\r\nthree\n\x1A");
  writeHost(name + "/ro.txt", "read-only");
  fs::permissions(host(name + "/ro.txt"), fs::perms::owner_read);
  // The fixes of the rules of a host with owners: a file and a folder that
  // others may write, a file of another account's, a file of two names.
  writeHost(name + "/shared.cfg", "shared");
  ASSERT_EQ(::chmod(host(name + "/shared.cfg").c_str(), 0666), 0);
  fs::create_directory(host(name + "/sub"));
  ASSERT_EQ(::chmod(host(name + "/sub").c_str(), 02777), 0);
  writeHost(name + "/theirs.cfg", "theirs");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(host(name + "/theirs.cfg").c_str(), 65534, 65534), 0);
  }
  const std::string twoNames("a\r\n\0b", 5);
  writeHost(name + "/two.dir", twoNames);
  fs::create_hard_link(host(name + "/two.dir"), host(name + "/other.dir"));
  const std::string folder = dosPath("-A B\\X'$Y\\\xC3\xA9\x80\xFF");
  auto bash = [](const std::string& line) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl("/bin/bash", "bash", "-c", line.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const struct {
    HostCommand command;
    std::string path;
    std::string target;
  } commands[] = {
      {HostCommand::MoveWithoutReplacing, folder + "\\QVD$$$$$.$$0", folder + "\\FILES.DIR"},
      {HostCommand::EndLinesWithCrLf, folder + "\\FILES.LF", ""},
      {HostCommand::MakeWritable, folder + "\\RO.TXT", ""},
      {HostCommand::KeepOthersFromWriting, folder + "\\SHARED.CFG", ""},
      {HostCommand::KeepOthersFromWritingFolder, folder + "\\SUB\\FILES.DIR", ""},
      {HostCommand::GiveToRunUser, folder + "\\THEIRS.CFG", ""},
      {HostCommand::MakeFileOfItsOwn, folder + "\\TWO.DIR", ""},
  };
  for (const auto& c : commands) {
    auto line = dos_->commandLine(c.command, c.path, c.target);
    ASSERT_TRUE(line);
    // Plain ASCII: the terminal shows what is typed.
    EXPECT_TRUE(std::ranges::all_of(*line, [](char ch) { return ch >= 32 && ch < 127; })) << *line;
    EXPECT_EQ(bash(*line), 0) << *line;
  }
  EXPECT_EQ(readHost(host(name + "/FILES.DIR")), "new directory");
  EXPECT_FALSE(fs::exists(host(name + "/qvd$$$$$.$$0")));
  EXPECT_EQ(readHost(host(name + "/files.lf")), "one\r\ntwo\r\nthree\r\n\x1A");
  EXPECT_TRUE((fs::status(host(name + "/ro.txt")).permissions() & fs::perms::owner_write) !=
              fs::perms::none);
  auto statusOf = [&](const std::string& at) {
    struct stat status {};
    EXPECT_EQ(::lstat(host(at).c_str(), &status), 0) << at;
    return status;
  };
  EXPECT_EQ(statusOf(name + "/shared.cfg").st_mode & 07777, 0644u);
  EXPECT_EQ(statusOf(name + "/sub").st_mode & 07777, 02755u);
  EXPECT_EQ(statusOf(name + "/theirs.cfg").st_uid, ::geteuid());
  EXPECT_EQ(statusOf(name + "/two.dir").st_nlink, 1u);
  EXPECT_EQ(statusOf(name + "/other.dir").st_nlink, 1u);
  EXPECT_EQ(readHost(host(name + "/two.dir")), twoNames);
  auto remove = dos_->commandLine(HostCommand::Remove, folder + "\\FILES.DIR", "");
  ASSERT_TRUE(remove);
  EXPECT_EQ(bash(*remove), 0) << *remove;
  EXPECT_FALSE(fs::exists(host(name + "/FILES.DIR")));
}

// Every byte a name can hold comes back from bash as it was, and the
// words are the ones GNU ls --quoting-style=shell-escape writes for it.
TEST(ShellQuoting, BashReadsEveryByteBack) {
  std::string every;
  for (int byte = 1; byte < 256; ++byte) every += static_cast<char>(byte);
  const std::string quoted = shellQuoted(every);
  std::string command = "printf %s " + quoted + " | od -An -v -tx1";
  std::string expected;
  for (const unsigned char byte : every) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", byte);
    expected += hex;
  }
  std::FILE* out = ::popen(("bash -c " + shellQuoted(command)).c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string shown;
  char piece[256];
  for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, out)) > 0;)
    shown.append(piece, got);
  ::pclose(out);
  std::erase(shown, '\n');
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(shellQuoted("caf\xC3\xA9"), "'caf'$'\\303\\251'");
  EXPECT_EQ(shellQuoted("it's"), "'it'\\''s'");
  EXPECT_EQ(shellQuoted(""), "''");
}

// A cut at the start of a file that is empty is left out; a file with bytes,
// one written since, one another program wrote into meanwhile and a cut
// beyond the start are all made.
TEST_F(LinuxServicesTest, ACutAtTheStartEmptiesWhatTheFileHoldsByThen) {
  struct CutCase {
    const char* name;
    std::string_view before;     // on the host before the open; "" for a new file
    std::string_view written;    // through the handle, then back to the start
    std::string_view meanwhile;  // by another writer, after the open
    std::int32_t at = 0;         // where the cut is made
  };
  const CutCase cases[] = {
      {"KEPT.TMP", "left from before", "", ""},
      {"OWN.TMP", "", "written", ""},
      {"OTHER.TMP", "", "", "another program's"},
      {"BEYOND.TMP", "", "", "", 5},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hostName = c.name;
    if (!c.before.empty()) writeHost(hostName, c.before);
    auto handle = c.before.empty() ? dos_->create(dosPath(c.name), 0)
                                   : dos_->open(dosPath(c.name), WriteAccess);
    ASSERT_TRUE(handle);
    if (!c.written.empty()) {
      ASSERT_TRUE(dos_->write(*handle, bytesOf(c.written)));
      ASSERT_TRUE(dos_->seek(*handle, 0, SeekOrigin::Start));
    }
    if (!c.meanwhile.empty()) std::ofstream(host(hostName), std::ios::binary) << c.meanwhile;
    if (c.at != 0) {
      ASSERT_TRUE(dos_->seek(*handle, c.at, SeekOrigin::Start));
    }
    auto cut = dos_->write(*handle, {});
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, 0u);
    ASSERT_TRUE(dos_->close(*handle));
    EXPECT_EQ(fs::file_size(host(hostName)), static_cast<std::uintmax_t>(c.at));
  }
}

TEST_F(LinuxServicesTest, NewFileTakesItsDosNameAndAnEmptyWriteCutsIt) {
  auto handle = dos_->create(dosPath("QVD$$$$$.$$0"), 0);
  ASSERT_TRUE(handle);
  auto written = dos_->write(*handle, bytesOf("hello world"));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 11u);
  auto at = dos_->seek(*handle, 5, SeekOrigin::Start);
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, 5u);
  auto cut = dos_->write(*handle, {});
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, 0u);
  auto end = dos_->seek(*handle, 0, SeekOrigin::End);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 5u);
  ASSERT_TRUE(dos_->close(*handle));
  EXPECT_EQ(readHost(host("QVD$$$$$.$$0")), "hello");

  // An existing host file is emptied under its own name, not duplicated.
  writeHost("stale.tmp", "left from before");
  handle = dos_->create(dosPath("STALE.TMP"), 0);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(dos_->close(*handle));
  EXPECT_EQ(readHost(host("stale.tmp")), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2);

  auto closedTwice = dos_->close(*handle);
  ASSERT_FALSE(closedTwice);
  EXPECT_EQ(closedTwice.error().code, InvalidHandle);
}

TEST_F(LinuxServicesTest, ReplacementKeepsHostNameModeAndOwner) {
  writeHost("files.dir", "old");
  fs::permissions(host("files.dir"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(host("files.dir").c_str(), 4321, 4322), 0);
  }
  fs::create_hard_link(host("files.dir"), host("watch.dir"));

  auto handle = dos_->create(dosPath("QVD$$$$$.$$0"), 0);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(dos_->write(*handle, bytesOf("new")));
  ASSERT_TRUE(dos_->close(*handle));
  ASSERT_TRUE(dos_->replace(dosPath("FILES.DIR"), dosPath("QVD$$$$$.$$0"), std::nullopt));

  EXPECT_FALSE(fs::exists(host("FILES.DIR")));
  EXPECT_FALSE(fs::exists(host("QVD$$$$$.$$0")));
  EXPECT_EQ(readHost(host("files.dir")), "new");
  struct stat status;
  ASSERT_EQ(::stat(host("files.dir").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 4322u);
  }
  // The old file itself is left as it was under its other name.
  EXPECT_EQ(readHost(host("watch.dir")), "old");
  EXPECT_EQ(fs::hard_link_count(host("watch.dir")), 1u);
}

// Each refusal says which half refused, and leaves both files as they were:
// the new one still only its owner's.
TEST_F(LinuxServicesTest, ReplacementRefusalsSayWhichHalfAndChangeNothing) {
  char shm[] = "/dev/shm/qpXXXXXX";
  ASSERT_NE(::mkdtemp(shm), nullptr);
  const fs::path elsewhere = shm;
  std::ofstream(elsewhere / "files.dir") << "old";
  writeHost("files.dir", "old");
  writeHost("read.onl", "old");
  fs::permissions(host("read.onl"), fs::perms::owner_read);
  writeHost("two/FILES.DIR", "old");
  writeHost("two/files.dir", "other");
  fs::create_directories(host("folder"));
  auto temporary = dos_->create(dosPath("QVD$$$$$.$$0"), 0);
  ASSERT_TRUE(temporary);
  ASSERT_TRUE(dos_->write(*temporary, bytesOf("new")));
  ASSERT_TRUE(dos_->close(*temporary));
  const std::string elsewhereDos = dosUpper("C:" + elsewhere.string());

  const std::string fresh = dosPath("QVD$$$$$.$$0");
  const RefusedReplacement cases[] = {
      {dosPath("NOSUCH.DIR"), fresh, {ReplacementHalf::Removal, {FileNotFound, FileNotFound}}},
      {dosPath("NOSUCH\\FILES.DIR"),
       fresh,
       {ReplacementHalf::Removal, {PathNotFound, PathNotFound}}},
      {dosPath("READ.ONL"), fresh, {ReplacementHalf::Removal, {AccessDenied, AccessDenied}}},
      {dosPath("FOLDER"), fresh, {ReplacementHalf::Removal, {AccessDenied, AccessDenied}}},
      {dosPath("FILES.DIR"),
       dosPath("NOSUCH.TMP"),
       {ReplacementHalf::Move, {FileNotFound, FileNotFound}}},
      // Another host name would still reach the DOS name.
      {dosPath("TWO\\FILES.DIR"), fresh, {ReplacementHalf::Move, {FileExists, FileExists}}},
      {elsewhereDos + "\\FILES.DIR",
       fresh,
       {ReplacementHalf::Move, {NotSameDevice, NotSameDevice}}},
  };
  expectRefused(*dos_, cases);
  EXPECT_EQ(readHost(host("files.dir")), "old");
  EXPECT_EQ(readHost(host("read.onl")), "old");
  EXPECT_EQ(readHost(host("two/FILES.DIR")), "old");
  EXPECT_EQ(readHost(elsewhere / "files.dir"), "old");
  EXPECT_EQ(readHost(host("QVD$$$$$.$$0")), "new");
  struct stat status;
  ASSERT_EQ(::stat(host("QVD$$$$$.$$0").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, ::geteuid());
  fs::remove_all(elsewhere);
}

// What the deletion of the file replaced would refuse is refused when the
// replacement is asked for.
TEST_F(LinuxServicesTest, DeletionRefusalsAreAnsweredAtTheReplacement) {
  writeHost("sub/files.dir", "old");
  fs::permissions(host("sub"), fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0) {
    EXPECT_EQ(removalRefusal(*dos_, dosPath("SUB\\FILES.DIR"), dosPath("SUB\\NONE.TMP")),
              AccessDenied);
  }
  fs::permissions(host("sub"), fs::perms::owner_all);
  fs::permissions(host("sub/files.dir"), fs::perms::owner_read);
  EXPECT_EQ(removalRefusal(*dos_, dosPath("SUB\\FILES.DIR"), dosPath("SUB\\NONE.TMP")),
            AccessDenied);
  EXPECT_EQ(removalRefusal(*dos_, dosPath("SUB\\NOSUCH.DIR"), dosPath("SUB\\NONE.TMP")),
            FileNotFound);
  EXPECT_EQ(readHost(host("sub/files.dir")), "old");
}

// Another process stands in as a second instance: file description locks of
// two instances conflict as those of two processes do. A file read shared
// takes no lock, but is watched for writers with a lease, which an open for
// writing breaks: a writer that does not wait (the host opens without
// blocking) is refused while the lease goes.
TEST_F(LinuxServicesTest, SharingModesBetweenProcesses) {
  writeHost("shared.txt", "x");
  struct Case {
    std::uint8_t first;
    std::uint8_t second;
    bool conflict;
  };
  const std::uint8_t compatRead = ReadAccess | CompatibilitySharing;
  const std::uint8_t compatWrite = WriteAccess | CompatibilitySharing;
  const std::uint8_t sharedRead = ReadAccess | DenyNoneSharing;
  const std::vector<Case> cases = {
      {compatWrite, compatRead, true},  {compatWrite, compatWrite, true},
      {compatRead, compatWrite, true},  {compatRead, compatRead, false},
      {compatWrite, sharedRead, false}, {sharedRead, compatWrite, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    auto us = makeLinuxFileServices();
    auto them = makeLinuxFileServices();
    auto first = us->open(dosPath("SHARED.TXT"), c.first);
    ASSERT_TRUE(first);
    auto second = them->open(dosPath("SHARED.TXT"), c.second);
    ASSERT_EQ(!second, c.conflict);
    if (c.conflict) {
      EXPECT_EQ(second.error().code, AccessDenied);
      EXPECT_EQ(second.error().extended, SharingViolation);
    }
  }
}

// Two handles of one run share one lock: it stays while either is open.
// The run that held the lock before this one may have given the file a
// second name before it let go: the name is judged again once the lock is
// held, and a file with two names is neither cut nor written.
TEST_F(LinuxServicesTest, AFileGivenASecondNameWhileItsLockIsTakenIsRefused) {
  const std::string old = "left by an earlier run\r\n";
  for (const bool creating : {true, false}) {
    SCOPED_TRACE(creating ? "create" : "open for writing");
    // A new file each time: this process keeps the lock of one it wrote.
    fs::remove(host("QVD$$$$$.$$0"));
    fs::remove(host("SECOND"));
    writeHost("QVD$$$$$.$$0", old);
    std::optional<DosResult<FileHandle>> handle;
    {
      HostCallRecorder recorder;
      recorder.failWhen([&](const RecordedCall& call) {
        if (call.name == "fcntlLock" && !fs::exists(host("SECOND")))
          fs::create_hard_link(host("QVD$$$$$.$$0"), host("SECOND"));
        return 0;
      });
      handle = creating ? dos_->create(dosPath("QVD$$$$$.$$0"), 0)
                        : dos_->open(dosPath("QVD$$$$$.$$0"), WriteAccess);
    }
    ASSERT_TRUE(fs::exists(host("SECOND")));
    ASSERT_FALSE(*handle);
    EXPECT_EQ(handle->error().code, AccessDenied);
    EXPECT_EQ(readHost(host("QVD$$$$$.$$0")), old);
  }
}

TEST_F(LinuxServicesTest, ASharedLockStaysUntilItsLastHandleCloses) {
  writeHost("shared.txt", "x");
  const std::uint8_t compatRead = ReadAccess | CompatibilitySharing;
  const std::uint8_t compatWrite = WriteAccess | CompatibilitySharing;
  for (const bool firstClosesFirst : {true, false}) {
    SCOPED_TRACE(firstClosesFirst ? "first closed first" : "second closed first");
    auto us = makeLinuxFileServices();
    auto them = makeLinuxFileServices();
    auto first = us->open(dosPath("SHARED.TXT"), compatRead);
    auto second = us->open(dosPath("SHARED.TXT"), compatRead);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(us->close(firstClosesFirst ? *first : *second));
    auto refused = them->open(dosPath("SHARED.TXT"), compatWrite);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().extended, SharingViolation);
    ASSERT_TRUE(us->close(firstClosesFirst ? *second : *first));
    auto taken = them->open(dosPath("SHARED.TXT"), compatWrite);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(them->close(*taken));
  }
}

// A second run must not write into the temporary file of a first run that
// has closed it but not yet given it its new name.
TEST_F(LinuxServicesTest, FileWrittenStaysHeldUntilTheEndOfTheRun) {
  auto first = makeLinuxFileServices();
  auto handle = first->create(dosPath("QVD$$$$$.$$0"), 0);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(first->write(*handle, bytesOf("first run")));
  ASSERT_TRUE(first->close(*handle));
  // The same run opens it again without meeting its own lock.
  auto again = first->open(dosPath("QVD$$$$$.$$0"), WriteAccess);
  ASSERT_TRUE(again);
  ASSERT_TRUE(first->close(*again));

  auto second = makeLinuxFileServices();
  auto opened = second->open(dosPath("QVD$$$$$.$$0"), WriteAccess);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().extended, SharingViolation);
  auto created = second->create(dosPath("QVD$$$$$.$$0"), 0);
  ASSERT_FALSE(created);
  EXPECT_EQ(readHost(host("QVD$$$$$.$$0")), "first run");

  first.reset();
  auto later = second->create(dosPath("QVD$$$$$.$$0"), 0);
  ASSERT_TRUE(later);
  EXPECT_TRUE(second->close(*later));
}

TEST_F(LinuxServicesTest, SearchesSeeEachDosNameOnce) {
  writeHost("a.txt", "");
  writeHost("A.TXT", "");
  writeHost("b.dir", "");
  writeHost(".hidden", "");
  writeHost("abcdefghij.txt", "");  // no DOS form
  fs::create_directories(host("sub"));

  auto names = [&](const std::string& pattern, std::uint8_t attributes) {
    std::vector<std::string> result;
    for (auto found = dos_->findFirst(dosPath(pattern), attributes); found;
         found = dos_->findNext())
      result.push_back(found->name);
    return result;
  };
  EXPECT_EQ(names("*.*", 0), (std::vector<std::string>{"A.TXT", "B.DIR"}));
  EXPECT_EQ(names("*.*", DirectoryAttribute | HiddenAttribute),
            (std::vector<std::string>{"A.TXT", "B.DIR", "SUB"}));
  EXPECT_EQ(names("*.TXT", 0), (std::vector<std::string>{"A.TXT"}));

  auto none = dos_->findFirst(dosPath("*.ZIP"), 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, FileNotFound);
  auto past = dos_->findNext();
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().code, NoMoreFiles);
  auto noDirectory = dos_->findFirst(dosPath("NOSUCH\\*.*"), 0);
  ASSERT_FALSE(noDirectory);
  EXPECT_EQ(noDirectory.error().code, PathNotFound);
}

}  // namespace
}  // namespace queldar::platform
