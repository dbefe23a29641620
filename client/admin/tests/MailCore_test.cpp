/*
 * Pins four behaviours without a running server: the FTP queue's file format, the server settings,
 * the mail worker's queue limit and SendMail's address check. The queue and settings cases go in
 * through the public functions and then read the file's raw bytes, so both the values and their
 * form on disk are checked. The settings case reads defaults before it writes, so it needs a home
 * where those keys are still unset.
 */
#include "client/admin/MailCore.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "client/core/SettingsFile.h"
#include "compat/atomicfile.h"
#include "tests/support/TestHome.h"

namespace {

using corvel::test::HomeDir;
using namespace std::chrono_literals;

std::string ReadAll(const std::filesystem::path& file) {
  std::string bytes;
  compat::ReadWholeFile(file, &bytes);
  return bytes;
}

// FTPInfo.dat as the profile functions write it: GB2312, CR LF, one FILES section; queuing a file
// again replaces its folder, and Python's configparser reads the file.
TEST(FtpQueue, FileMatchesItsGoldenBytesAndConfigparserReadsIt) {
  mailcore::TFileInfo queue;  // in the data home
  EXPECT_EQ(queue.path(), HomeDir() / "FTPInfo.dat");
  ASSERT_TRUE(queue.Add("/data/录像/0007.avi", "127.0.0.1\\2026-12-17"));
  ASSERT_TRUE(queue.Add("/data/b.jpg", "10.0.0.2\\2026-12-18"));
  ASSERT_TRUE(queue.Add("/DATA/录像/0007.avi", "127.0.0.1\\2026-12-18"));  // the same key, case aside
  ASSERT_TRUE(queue.Add("/data/c.jpg", "x"));
  ASSERT_TRUE(queue.Remove("/data/c.jpg"));
  // The replaced entry keeps its first place and its first spelling, /data rather than /DATA, and
  // only the value moves from 12-17 to 12-18. The c.jpg entry, added and removed again, leaves no
  // trace. 录像 takes two bytes a character in GB2312, hence the four escapes.
  const std::string golden =
      "[FILES]\r\n/data/\xC2\xBC\xCF\xF1/0007.avi=127.0.0.1\\2026-12-18\r\n/data/b.jpg=10.0.0.2\\2026-12-18\r\n";
  EXPECT_EQ(ReadAll(queue.path()), golden);
  EXPECT_EQ(queue.List(), (compat::ProfileValues{{"/data/录像/0007.avi", "127.0.0.1\\2026-12-18"},
                                                 {"/data/b.jpg", "10.0.0.2\\2026-12-18"}}));
  // Backslashes pass through three readers: eight in this literal are four in the command, two
  // after the shell's double quotes, and one in the Python string. optionxform=str stops
  // configparser from lower-casing keys.
  const std::string command =
      "/usr/bin/python3 -c \"import configparser,sys; c=configparser.ConfigParser(interpolation=None); "
      "c.optionxform=str; c.read(sys.argv[1], encoding='gb2312'); "
      "assert c['FILES']['/data/录像/0007.avi'] == '127.0.0.1\\\\\\\\2026-12-18', dict(c['FILES'])\" '" +
      queue.path().string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(FtpQueue, AFileNameTheQueueCannotHoldIsRefused) {
  mailcore::TFileInfo queue(HomeDir() / "q.dat");
  // Each of these would change the file's structure: a line feed splits the entry, an equals sign
  // ends the key early, and CR LF in the value could open a section [X].
  EXPECT_FALSE(queue.Add("/data/a\nb.jpg", "h\\d"));
  EXPECT_FALSE(queue.Add("/data/a=b.jpg", "h\\d"));
  EXPECT_FALSE(queue.Add("/data/a.jpg", "h\\d\r\n[X]"));
  EXPECT_TRUE(queue.List().empty());
}

// The servers as the settings give them; the passwords lie protected in the file, never in clear.
TEST(WorkerSettings, ServersComeFromTheSettingsWithTheirPasswordsProtectedInTheFile) {
  {
    const TMailServerInfo mail = ReadMailServerSettings();
    const TFTPServerInfo ftp = ReadFTPServerSettings();
    EXPECT_EQ(mail.Port, 25);
    EXPECT_FALSE(mail.RefusePlainLogin);
    EXPECT_EQ(ftp.Port, 21);
    EXPECT_FALSE(ftp.RefusePlainLogin);
  }
  corvel::WriteSettingString("MailAddr", "mail.example.test");
  corvel::WriteSettingInt("MailPort", 587);
  corvel::WriteSettingString("MailUser", "alarm");
  corvel::WriteSettingString("MailPassword", "m41l-Secret");
  corvel::WriteSettingBool("MailRefusePlainLogin", true);
  corvel::WriteSettingString("FTPServer", "ftp.example.test");
  corvel::WriteSettingInt("FTPPort", 2121);
  corvel::WriteSettingString("FTPUser", "up");
  corvel::WriteSettingString("FTPPassWord", "ftp-S3cret");
  const TMailServerInfo mail = ReadMailServerSettings();
  EXPECT_EQ(mail.Host, "mail.example.test");
  EXPECT_EQ(mail.Port, 587);
  EXPECT_EQ(mail.UserName, "alarm");
  EXPECT_EQ(mail.Password, "m41l-Secret");
  EXPECT_EQ(mail.AuthKind, 1);
  EXPECT_TRUE(mail.RefusePlainLogin);
  const TFTPServerInfo ftp = ReadFTPServerSettings();
  EXPECT_EQ(ftp.Host, "ftp.example.test");
  EXPECT_EQ(ftp.Port, 2121);
  EXPECT_EQ(ftp.Password, "ftp-S3cret");
  // FTP has its own switch: setting MailRefusePlainLogin above must not carry over to it.
  EXPECT_FALSE(ftp.RefusePlainLogin);
  const std::string file = ReadAll(corvel::SettingsFilePath());
  EXPECT_EQ(file.find("m41l-Secret"), std::string::npos);
  EXPECT_EQ(file.find("ftp-S3cret"), std::string::npos);
}

TEST(MailWorker, TheQueueIsBounded) {
  TMailThread worker;  // no server: every send fails at once and waits its back-off
  // The final 3 is the limit that the fourth AddMail meets. The one-hour waits keep mails from
  // being used up by retries before the count is checked.
  worker.SetRetry({8, 1h, 1h, 3});
  EXPECT_TRUE(worker.AddMail("1"));
  EXPECT_TRUE(worker.AddMail("2"));
  EXPECT_TRUE(worker.AddMail("3"));
  EXPECT_FALSE(worker.AddMail("4"));
  EXPECT_EQ(worker.QueueCount(), 3u);
  // Quit has to wake a worker that is in its back-off, or WaitFor would block for the hour.
  worker.Quit();
  worker.WaitFor();
  EXPECT_FALSE(worker.AddMail("after quit"));
}

TEST(SendMail, RefusesBadAddressesBeforeConnecting) {
  TMailServerInfo server;
  server.Host = "127.0.0.1";
  server.Port = 1;  // nothing listens: a check that passed would fail later with another text
  // In order: a line break that would smuggle in a second SMTP command, one bad recipient after a
  // good one, no recipient, no sender, and two senders.
  const std::pair<const char*, const char*> cases[] = {
      {"a@b.c\r\nRCPT TO:<x@y>", "ops@example.test"},
      {"a@b.c", "ops@example.test, bad address@x"},
      {"a@b.c", ""},
      {"", "ops@example.test"},
      {"a@b.c, d@e.f", "ops@example.test"},
  };
  for (const auto& [from, to] : cases) {
    std::string error;
    // SendMail also returns 2 for failures after connecting, so the code alone does not show when
    // it gave up; the error text has to.
    EXPECT_EQ(SendMail(server, {"x"}, from, to, "s", "", "", nullptr, &error), 2) << from << " / " << to;
    EXPECT_EQ(error.find("connect"), std::string::npos) << error;
  }
}

}  // namespace
