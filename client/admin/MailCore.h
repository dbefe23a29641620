#pragma once
// The slow linkage actions of the alarm engine, away from the user interface: alarm mail over
// SMTP (SendMail, TMailThread) and the FTP upload of queued files (TFTPThread, whose queue is
// FTPInfo.dat in the data home, so uploads not done survive a restart). Both over libcurl.
//
// Security, for both protocols:
// - What the server lists decides, on the very connection that would carry the credential, before
//   it goes: the session reads the server's EHLO (libcurl's own) or FEAT (sent by the session
//   between the greeting and AUTH TLS) and every answer after it, line by line, and ends the
//   session before the next command wherever the rule below is not met. There is no separate look:
//   what is judged is the connection the session uses, on its own route (the proxy the
//   environment names, an HTTP proxy as a tunnel; the same name lookup).
// - A server that lists TLS there (STARTTLS in its EHLO; an AUTH line naming TLS in its FEAT) gets
//   TLS or nothing: any answer to STARTTLS but 220 (to AUTH TLS but 234; libcurl takes the old 334
//   for a start too, whose handshake must then hold as well), a close, silence or a failed
//   handshake ends it before the login, the send failing with that answer in its error text. An
//   FTP server is asked for AUTH TLS even when it lists none, so one that does TLS without listing
//   it gets TLS; under TLS the files' connections are protected too (PROT P), or nothing goes.
//   SMTPS on port 465 is TLS from the first byte. TLS checks the server's certificate and name
//   against the system's CAs or the record's CAFile; a failed check fails the send, never falling
//   back to plain text.
// - Server lines are read as libcurl frames them (a reply ends on "NNN ", for SMTP also on "NNN" and
//   CR LF); before the connection is settled a line ended otherwise than by one CR LF fails closed,
//   so the session and libcurl never read one dialogue two ways.
// - Whatever the dialogue, a gate stands where the credential would leave: the server's go-ahead
//   for it (a 3xx to AUTH or a step of its exchange, to USER or PASS) goes on only with libcurl's
//   own TLS session up on that connection, wherever its server listed TLS or plain logins are
//   refused. SASL's initial response is off, so the AUTH line carries none.
// - The credential goes in plain only on a connection whose server listed no TLS on it (an FTP
//   server also refusing AUTH TLS, 4xx or 5xx), so old LAN servers keep working; RefusePlainLogin
//   refuses even that when there is a password. Every doubt fails closed with its reason, the mail
//   kept queued and the files kept in FTPInfo.dat: a greeting other than 220, an answer of another
//   class, a close, bytes that are no reply, a line without end, silence past the time-out, a
//   STARTTLS listed in a form the session cannot ask for. A FEAT refused (5xx) leaves it to AUTH
//   TLS: its start means TLS, and only a plain refusal of it (500, 502, 504) the plain login. An
//   EHLO refused (5xx) to the machine's name is tried again with the address literal of the
//   connection's end when there is a login; a refusal of that goes on to HELO, which carries no
//   login (a mail server that knows only HELO still takes mail, without the login).
// - Passwords are held in memory only, never traced or written anywhere; traces carry the
//   server's replies, never the commands sent.
//
// Threads: each worker is one thread of its own. AddMail and AddFile are callable from any thread
// (the alarm engine's first); SetServer from any thread, taking effect at the next mail or
// connection. The owner destroys a worker after the threads that call it stopped; the destructor
// ends the worker (a transfer in flight is aborted) and waits for it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compat/profile.h"

struct TMailServerInfo {
  std::string Host;
  int Port = 25;
  std::string UserName;  // empty: no login
  std::string Password;
  int AuthKind = 1;  // 1 = SASL; other values the default login, which is SASL too here
  bool RefusePlainLogin = false;
  std::string CAFile;  // PEM file of the CAs to trust; empty: the system's
  // The addresses Host stands for, in place of the system's name lookup (a pool of servers behind
  // one name), tried in a random order; empty: the lookup.
  std::vector<std::string> Addresses;
  // A server that stays silent this long fails the send (counted in whole seconds once the
  // session runs); the connection itself is given at most 10 s of it.
  std::chrono::milliseconds Timeout{30000};
};

// The mail server as the settings file holds it: MailAddr, MailPort (25), MailUser, MailPassword
// (stored protected, given here in plain), MailRefusePlainLogin (off); AuthKind 1. What the main
// window passes to TMailThread::SetServer with MailSendAddr, MailRecvAddr and MailSendUser.
TMailServerInfo ReadMailServerSettings();

// Sends one mail: From and Reply-To the sender address; To the recipients and Cc the CC
// addresses (each a list split at "," or ";", an entry either an address or "Name <address>");
// the subject (UTF-8, encoded when not ASCII); priority high; the body lines as UTF-8 text, of
// ContentType when given ("text/html", say), else text/plain; one attachment part per file, in
// order. Returns 0 once the server accepted the message (its 250 after the data), 2 otherwise,
// with *ErrorText naming the step and carrying the server's reply when it gave one. A file that
// cannot be read fails the mail. Blocks until done; abort (when given) ends it early once set.
int SendMail(const TMailServerInfo& Server, const std::vector<std::string>& Body, const std::string& FromAddress,
             const std::string& ToAddresses, const std::string& Subject, const std::string& ContentType,
             const std::string& CCAddresses, const std::vector<std::string>* Files, std::string* ErrorText,
             const std::atomic<bool>* abort = nullptr);

// One queued mail.
struct TMailData {
  std::string Text;
  std::vector<std::string> Files;
  int Tries = 0;  // failed sends so far
  std::chrono::steady_clock::time_point NextTry{};
  uint64_t Id = 0;
};

// The mail worker. Each wake-up (a new mail, a retry falling due) sends every mail that is due, in
// queue order. A mail that fails waits its back-off (FirstDelay, doubling up to MaxDelay) while
// later mails go on; after MaxTries failures it is dropped, traced and handed to OnMailDropped.
// The queue holds at most MaxQueue mails; AddMail refuses (and traces) more. The queue lives in
// memory only.
class TMailThread {
 public:
  struct TRetry {
    int MaxTries = 8;
    std::chrono::milliseconds FirstDelay{5000};
    std::chrono::milliseconds MaxDelay{300000};
    size_t MaxQueue = 1000;
  };
  // Called on the worker thread with the mail's text and the last error; must return fast.
  using TDroppedEvent = std::function<void(const std::string& Text, const std::string& Error)>;

  TMailThread();  // starts the worker
  ~TMailThread();
  TMailThread(const TMailThread&) = delete;
  TMailThread& operator=(const TMailThread&) = delete;

  // Stored for the later mails; the sender name is kept but not sent.
  void SetServer(const TMailServerInfo& Server, const std::string& SendAddr, const std::string& RecvAddrs,
                 const std::string& SendName);
  void SetRetry(const TRetry& Retry);
  void SetOnMailDropped(TDroppedEvent Event);
  // Queues a mail with its text and a copy of the file list; false when the queue is full or the
  // worker has quit.
  bool AddMail(const std::string& Text, const std::vector<std::string>* Files = nullptr);
  // Tells the worker to end (a send in flight is aborted); WaitFor waits for it.
  void Quit();
  void WaitFor();

  size_t QueueCount() const;

 private:
  void Execute();
  std::chrono::milliseconds Delay(int Tries) const;  // the back-off after that many failures

  mutable std::mutex lock_;
  std::condition_variable wake_;
  // guarded by lock_:
  TMailServerInfo server_;
  std::string send_addr_, recv_addrs_, send_name_;
  TRetry retry_;
  TDroppedEvent on_dropped_;
  std::list<TMailData> queue_;
  uint64_t next_id_ = 1;
  bool new_mail_ = false;
  bool quit_ = false;
  // end of guarded fields
  std::atomic<bool> abort_{false};  // set with quit_, read by a send in flight
  std::thread thread_;
};

namespace mailcore {

// The FTP upload queue over the INI file FTPInfo.dat: section FILES, one line per file, the key
// the local file's full path and the value the remote folder ("\" between levels). A file is
// queued once; queuing it again replaces its folder. Holds at most MaxEntries files. Every read
// and write of the file is serialised by the queue's lock.
class TFileInfo {
 public:
  static constexpr size_t MaxEntries = 10000;
  // The file in the data home when none is given.
  explicit TFileInfo(std::filesystem::path File = {});
  // False when refused (a full queue, a name the file cannot hold) or not written.
  bool Add(const std::string& LocalFile, const std::string& RemoteDir);
  bool Remove(const std::string& LocalFile);
  // Several files in one rewrite.
  bool Remove(const std::vector<std::string>& LocalFiles);
  // The queue as (local file, remote folder) pairs, in file order.
  compat::ProfileValues List() const;
  const std::filesystem::path& path() const { return file_.path(); }

 private:
  mutable std::mutex lock_;
  compat::ProfileFile file_;  // guarded by lock_ (its file, that is)
};

}  // namespace mailcore

struct TFTPServerInfo {
  std::string Host;
  int Port = 21;
  std::string UserName;
  std::string Password;
  bool RefusePlainLogin = false;
  std::string CAFile;                  // PEM file of the CAs to trust; empty: the system's
  std::vector<std::string> Addresses;  // as TMailServerInfo's
};

// The FTP server as the settings file holds it: FTPServer, FTPPort (21), FTPUser, FTPPassWord
// (stored protected, given here in plain), FTPRefusePlainLogin (off).
TFTPServerInfo ReadFTPServerSettings();

// The FTP worker. After a first wait it runs cycles until told to end: connect (passive mode,
// binary), upload every queued file into its folder under "/" (made level by level), and
// disconnect; a file leaves the queue once the server reports a file of its name at least as
// large, or (from a server without SIZE) once its whole upload completed. A file whose local copy
// is gone leaves the queue without an upload; a folder or upload that fails stays for the next
// cycle. Without a host or user name, nothing is tried until they are set.
class TFTPThread {
 public:
  struct TTimings {
    std::chrono::milliseconds FirstWait{10000};
    std::chrono::milliseconds Interval{10000};         // between cycles
    std::chrono::milliseconds ConnectFailWait{10000};  // after a failed connection
    std::chrono::milliseconds BeforeQuit{3000};        // after the list, before QUIT
    std::chrono::milliseconds Timeout{5000};           // connect, and a transfer standing still
  };

  // Starts the worker on the queue file (FTPInfo.dat in the data home when empty).
  explicit TFTPThread(std::filesystem::path QueueFile = {});
  TFTPThread(std::filesystem::path QueueFile, TTimings Timings);
  ~TFTPThread();
  TFTPThread(const TFTPThread&) = delete;
  TFTPThread& operator=(const TFTPThread&) = delete;

  void SetServer(const std::string& Host, const std::string& UserName, const std::string& Password, int Port = 21);
  void SetServer(const TFTPServerInfo& Server);
  // Add true queues the file for the remote folder; false takes it out of the queue.
  bool AddFile(const std::string& LocalFile, const std::string& RemoteDir, bool Add);
  void Terminate();
  void WaitFor();

  // Cycles completed so far (with or without a connection), and the last failure ("" after a
  // cycle that went well); for tests and the owner's diagnostics.
  int64_t Cycles() const { return cycles_.load(); }
  std::string LastError() const;

 private:
  class TSession;
  void Execute();
  void Cycle();
  void UploadQueue(TSession& session);
  bool Wait(std::chrono::milliseconds Time);  // false once told to end
  void Report(const std::string& Text);

  mailcore::TFileInfo queue_;
  const TTimings timings_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  // guarded by lock_:
  TFTPServerInfo server_;
  bool terminated_ = false;
  std::string last_error_;
  // end of guarded fields
  std::atomic<bool> abort_{false};  // set with terminated_, read by a transfer in flight
  std::atomic<int64_t> cycles_{0};
  std::thread thread_;
};
