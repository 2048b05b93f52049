#include "kiln/RegistryKey.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>
#include <thread>

#include "kiln/CriticalSection.h"
#include "kiln/DirectoryRegistry.h"
#include "kiln/ThreadAnnotations.h"
#include "zepcore/DebugDatabase.h"

namespace Kiln {
namespace {

constexpr int kBusyTimeoutMilliseconds = 5000;

bool Exec(sqlite3* inDB, const char* inSQL) { return sqlite3_exec(inDB, inSQL, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Runs one prepared write as its own transaction, so a crash leaves the old value or the new one.
// SQLITE_DONE once committed, else the failing code after a rollback.
int StepInTransaction(sqlite3* inDB, sqlite3_stmt* inStatement) {
  if (!Exec(inDB, "BEGIN IMMEDIATE")) return sqlite3_errcode(inDB);
  int code = sqlite3_step(inStatement);
  if (code == SQLITE_DONE) {
    if (Exec(inDB, "COMMIT")) return SQLITE_DONE;
    code = sqlite3_errcode(inDB);
  }
  Exec(inDB, "ROLLBACK");
  return code;
}

}  // namespace

// One open store file, shared by every key of that file in the process.
class RegistryStore {
 public:
  explicit RegistryStore(UTF8String inPath) : mPath(std::move(inPath)) {
    if (mPath.empty()) {
      OpenInMemoryLocked(nullptr);
    } else if (const char* failure = OpenFileLocked()) {
      OpenInMemoryLocked(failure);
    }
  }
  ~RegistryStore() { CloseLocked(); }  // the last key is gone: nobody else holds the store
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  bool IsPersistent() {
    CriticalSectionLock lock(mLock, "RegistryStore::IsPersistent");
    return mMode == Mode::kFile;
  }

  // What becomes of a store no key holds, when a key is opened: it goes on while it is on its file
  // (not removed or replaced) with the write permission it had. One whose file went is closed; one
  // whose file lost or gained its write permission is set aside unclosed, since closing moves the
  // journal into the file; one that fell back to memory is made again, as opening a store did before.
  enum class Fate { kServes, kClose, kSetAside };
  Fate FateWhenIdle();
  bool MadeByThisProcess() const { return mOwner == getpid(); }

  void BeginReadScope();
  void EndReadScope();

  SInt32 Write(const UTF16String& inKey, const UTF16String& inName, SInt32 inType, const void* inData, size_t inSize,
               SInt64 inInteger);
  SInt32 Read(const UTF16String& inKey, const UTF16String& inName, SInt32 inType, std::vector<UInt8>* outData,
              SInt64* outInteger);
  SInt32 Delete(const UTF16String& inKey, const UTF16String* inName);
  SInt32 Names(const UTF16String& inKey, std::vector<UTF16String>& outNames);

 private:
  class Statement {
   public:
    Statement(sqlite3* inDB, const char* inSQL) { mResult = sqlite3_prepare_v2(inDB, inSQL, -1, &mStatement, nullptr); }
    // A statement the store keeps prepared: reset for its next use instead of finalized.
    explicit Statement(sqlite3_stmt* inKept) : mStatement(inKept), mKept(true) {}
    ~Statement() {
      if (!mKept) {
        sqlite3_finalize(mStatement);
      } else if (mStatement) {
        sqlite3_reset(mStatement);
        sqlite3_clear_bindings(mStatement);
      }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ok() const { return mResult == SQLITE_OK && mStatement; }
    int LastError() const { return mResult; }
    sqlite3_stmt* Get() const { return mStatement; }
    bool BindText(int inIndex, const UTF8String& inText) {
      return (mResult = sqlite3_bind_text(mStatement, inIndex, inText.data(), static_cast<int>(inText.size()),
                                          SQLITE_TRANSIENT)) == SQLITE_OK;
    }

   private:
    sqlite3_stmt* mStatement = nullptr;
    int mResult = SQLITE_OK;
    bool mKept = false;
  };

  enum class Mode {
    kFile,          // read and written
    kReadOnlyFile,  // read; the first write moves the store into memory
    kMemory,
  };

  // Null when the file is open and sound, else why it is not used.
  const char* OpenFileLocked() WF_REQUIRES(mLock);
  // SQLITE_OK once the open file is set up and checked, else the failing code.
  int SetUpFileLocked() WF_REQUIRES(mLock);
  void OpenInMemoryLocked(const char* inReason) WF_REQUIRES(mLock);
  // Before the first write to a read-only file: its values are copied into memory, where this
  // process goes on. False when the store is gone.
  bool LeaveReadOnlyFileLocked() WF_REQUIRES(mLock);
  void CloseLocked() WF_REQUIRES(mLock) {
    sqlite3_finalize(mReadStatement);
    mReadStatement = nullptr;
    if (mDB) sqlite3_close_v2(mDB);
    mDB = nullptr;
    mInReadTransaction = false;
    // Only after the connection: closing any descriptor of the file drops this process's locks on it.
    if (mFileHandle >= 0) close(mFileHandle);
    mFileHandle = -1;
  }
  // Within a read scope, the read transaction the next read runs in; false when there is none.
  bool EnterReadTransactionLocked() WF_REQUIRES(mLock);
  // A write cannot run inside the read transaction: it ends it, and a later read of the scope begins
  // another.
  void LeaveReadTransactionLocked() WF_REQUIRES(mLock);
  // A failure of the store itself: the file is given up for memory, and the caller may try once more.
  bool GiveUpFileLocked(int inCode) WF_REQUIRES(mLock);
  // Only when a read or write has failed: the check reads every page.
  bool PassesIntegrityCheckLocked() WF_REQUIRES(mLock);
  // The one retry of every operation: inAttempt(db, code) gives the operation's answer, or nothing
  // with the SQLite code that stopped it. A failure of the file itself moves the store into memory, where
  // the attempt runs once more; kResult_RegistryStoreError when that fails too or there is no store.
  template <class Attempt>
  SInt32 RunLocked(Attempt inAttempt) WF_REQUIRES(mLock);
  // A write or delete in its own transaction, through RunLocked; inBind binds the statement's values.
  SInt32 ChangeLocked(const char* inSQL, const std::function<bool(Statement&)>& inBind) WF_REQUIRES(mLock);
  // Moves the writes into the file and empties the write-ahead log, when nobody else is using the
  // store at the moment (it does not wait): a log left full is read whole by the next process that
  // opens the store, since this process never closes it.
  void CheckpointLocked() WF_REQUIRES(mLock);

  const UTF8String mPath;
  const pid_t mOwner = getpid();
  CriticalSection mLock;
  sqlite3* mDB WF_GUARDED_BY(mLock) = nullptr;
  Mode mMode WF_GUARDED_BY(mLock) = Mode::kMemory;
  // A descriptor of the store file held open with the connection: while it is, the file's identity
  // cannot pass to another file, so a replaced or removed store is told apart from the one opened.
  int mFileHandle WF_GUARDED_BY(mLock) = -1;
  bool mWritable WF_GUARDED_BY(mLock) = false;
  int mReadScopes WF_GUARDED_BY(mLock) = 0;
  bool mInReadTransaction WF_GUARDED_BY(mLock) = false;
  // A write since the last checkpoint; the scope that made it checkpoints at its end.
  bool mWrittenSinceCheckpoint WF_GUARDED_BY(mLock) = false;
  // The value read, prepared once per connection: a start reads many values.
  sqlite3_stmt* mReadStatement WF_GUARDED_BY(mLock) = nullptr;
};

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS registry_value ("
    " key TEXT NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY (key, name)) WITHOUT ROWID";

// Key paths and value names as UTF-8 text; UTF-16 values are kept as their code units, so that every
// string (unpaired surrogates and NULs included) comes back unchanged.
UTF8String ToText(const UTF16String& inText) { return zepcore::UTF16ToUTF8(inText); }

std::vector<UInt8> StringBytes(const UTF16String& inText) {
  std::vector<UInt8> bytes(inText.size() * 2);
  for (size_t i = 0; i < inText.size(); ++i) {
    bytes[2 * i] = static_cast<UInt8>(inText[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<UInt8>(inText[i] >> 8);
  }
  return bytes;
}

bool MakeFolders(const UTF8String& inFilePath) {
  const size_t slash = inFilePath.find_last_of('/');
  if (slash == UTF8String::npos || slash == 0) return true;
  return DirectoryRegistry::MakeFolders(inFilePath.substr(0, slash));
}

bool IsStoreFailure(int inCode) {
  switch (inCode & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
    case SQLITE_TOOBIG:
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
      return false;
    default:
      return true;  // corrupt, not a database, I/O, read-only, full, busy beyond the timeout, ...
  }
}

struct StoreTable {
  CriticalSection mLock;
  // One store per file for the life of the process: its connection stays open between keys, so the
  // file and its journal are not opened, checked and closed again for each plug-in's key.
  std::map<UTF8String, std::shared_ptr<RegistryStore>> mStores;
  // Stores no longer used and never closed: those a fork child inherited (closing would touch the
  // parent's locks and journal), and those whose file changed its write permission.
  std::vector<std::shared_ptr<RegistryStore>> mInherited;
  CriticalSection mReportLock;
  std::set<UTF8String> mReported;  // guarded by mReportLock
};

StoreTable& Stores() {
  static StoreTable* sTable = new StoreTable();  // never destroyed: keys may outlive static destruction
  return *sTable;
}

// A store file is opened again by each plug-in's keys; what is wrong with it is told once a process.
void ReportOnce(const UTF8String& inPath, const UTF8String& inText) {
  StoreTable& table = Stores();
  CriticalSectionLock lock(table.mReportLock, "RegistryStore::Report");
  if (table.mReported.insert(inPath).second) std::fprintf(stderr, "Kiln: registry store %s %s\n", inPath.c_str(), inText.c_str());
}

// A file the user took every write permission from stays unwritten, also by a user whom the system
// would let write it (root).
bool IsReadOnlyFile(const UTF8String& inPath) {
  struct stat info;
  if (lstat(inPath.c_str(), &info) != 0) return false;  // not there yet: it is created
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(inPath.c_str(), W_OK) != 0;
}

bool IsBusy(int inCode) { return (inCode & 0xFF) == SQLITE_BUSY || (inCode & 0xFF) == SQLITE_LOCKED; }

// Processes that open a new store together contend for it while each sets it up; a busy answer at
// that moment is waited out, not taken for an unusable file.
constexpr auto kSetUpPatience = std::chrono::seconds(10);

std::shared_ptr<RegistryStore> StoreFor(const UTF8String& inPath) {
  StoreTable& table = Stores();
  CriticalSectionLock lock(table.mLock, "RegistryKey::Open");
  // A store in use by keys stays as it is; idle ones are checked against their files, so that stores
  // of removed files do not pile up. Keys come only from here or from other keys, so an idle store
  // gains no key meanwhile.
  for (auto at = table.mStores.begin(); at != table.mStores.end();) {
    std::shared_ptr<RegistryStore>& store = at->second;
    if (!store->MadeByThisProcess()) {
      table.mInherited.push_back(std::move(store));
    } else if (store.use_count() == 1) {
      switch (store->FateWhenIdle()) {
        case RegistryStore::Fate::kServes: break;
        case RegistryStore::Fate::kClose: store.reset(); break;
        case RegistryStore::Fate::kSetAside: table.mInherited.push_back(std::move(store)); break;
      }
    }
    at = store ? std::next(at) : table.mStores.erase(at);
  }
  std::shared_ptr<RegistryStore>& slot = table.mStores[inPath];
  if (!slot) slot = std::make_shared<RegistryStore>(inPath);
  return slot;
}

}  // namespace

const char* RegistryStore::OpenFileLocked() {
  if (mPath.front() != '/') return "not an absolute path";
  if (!MakeFolders(mPath)) return "its folder cannot be made";
  const bool readOnly = IsReadOnlyFile(mPath);
  const int openMode = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(mPath.c_str(), &mDB, openMode | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK) {
    CloseLocked();
    return "it cannot be opened";
  }
  // A file that only opens for reading (a read-only file system) is read like a read-only file.
  mMode = readOnly || sqlite3_db_readonly(mDB, "main") != 0 ? Mode::kReadOnlyFile : Mode::kFile;
  sqlite3_busy_timeout(mDB, kBusyTimeoutMilliseconds);

  std::minstd_rand jitter(static_cast<unsigned>(getpid()));
  const auto deadline = std::chrono::steady_clock::now() + kSetUpPatience;
  int code = SetUpFileLocked();
  while (IsBusy(code) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + jitter() % 20));
    code = SetUpFileLocked();
  }
  if (code != SQLITE_OK) {
    CloseLocked();
    mMode = Mode::kMemory;
    if (IsBusy(code)) return "another process keeps it locked";
    if ((code & 0xFF) == SQLITE_CANTOPEN) return "it cannot be opened";
    return (code & 0xFF) == SQLITE_CORRUPT ? "it is damaged" : "it is not a sound registry database";
  }
  if (mMode == Mode::kReadOnlyFile) ReportOnce(mPath, "is read-only: it is read, and values written this run are kept in memory");
  mWritable = !readOnly;
  mFileHandle = open(mPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  return nullptr;
}

RegistryStore::Fate RegistryStore::FateWhenIdle() {
  CriticalSectionLock lock(mLock, "RegistryStore::FateWhenIdle");
  if (mMode == Mode::kMemory || !mDB || mFileHandle < 0) return Fate::kClose;
  struct stat held, named;
  if (fstat(mFileHandle, &held) != 0 || held.st_nlink == 0 || lstat(mPath.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino)
    return Fate::kClose;
  return IsReadOnlyFile(mPath) == !mWritable ? Fate::kServes : Fate::kSetAside;
}

void RegistryStore::BeginReadScope() {
  CriticalSectionLock lock(mLock, "RegistryStore::BeginReadScope");
  ++mReadScopes;
}

void RegistryStore::EndReadScope() {
  CriticalSectionLock lock(mLock, "RegistryStore::EndReadScope");
  if (--mReadScopes != 0) return;
  LeaveReadTransactionLocked();
  if (mWrittenSinceCheckpoint) CheckpointLocked();
}

void RegistryStore::CheckpointLocked() {
  mWrittenSinceCheckpoint = false;
  if (mMode != Mode::kFile || !mDB) return;
  sqlite3_busy_timeout(mDB, 0);
  sqlite3_wal_checkpoint_v2(mDB, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(mDB, kBusyTimeoutMilliseconds);
}

bool RegistryStore::EnterReadTransactionLocked() {
  if (mReadScopes == 0 || !mDB) return false;
  // Deferred: the snapshot is taken by the first read and holds until the scope ends.
  if (!mInReadTransaction) mInReadTransaction = Exec(mDB, "BEGIN DEFERRED");
  return mInReadTransaction;
}

void RegistryStore::LeaveReadTransactionLocked() {
  if (!mInReadTransaction) return;
  mInReadTransaction = false;
  // A transaction that only read has nothing to commit; should the end fail, rolling back is the same.
  if (!Exec(mDB, "COMMIT")) Exec(mDB, "ROLLBACK");
}

int RegistryStore::SetUpFileLocked() {
  if (mMode == Mode::kFile) {
    // WAL keeps readers and the one writer of other processes out of each other's way; a crash still
    // leaves each write either whole or absent.
    Statement journal(mDB, "PRAGMA journal_mode=WAL");
    if (!journal.Ok()) return journal.LastError();
    if (const int code = sqlite3_step(journal.Get()); code != SQLITE_ROW) return code;
    if (!Exec(mDB, "PRAGMA synchronous=NORMAL") || !Exec(mDB, kSchema)) return sqlite3_errcode(mDB);
  } else {
    // Nothing can be made in a file that is only read: it must hold the table already.
    Statement table(mDB, "SELECT 1 FROM registry_value LIMIT 0");
    if (!table.Ok()) return table.LastError();
  }
  // A damaged page that the schema step does not touch is found by the read that meets it
  // (GiveUpFileLocked): checking every page here would cost each process a read of the whole file.
  return SQLITE_OK;
}

bool RegistryStore::PassesIntegrityCheckLocked() {
  Statement check(mDB, "PRAGMA quick_check");
  if (!check.Ok() || sqlite3_step(check.Get()) != SQLITE_ROW) return false;
  const unsigned char* answer = sqlite3_column_text(check.Get(), 0);
  return answer && std::strcmp(reinterpret_cast<const char*>(answer), "ok") == 0;
}

void RegistryStore::OpenInMemoryLocked(const char* inReason) {
  CloseLocked();
  if (!mPath.empty()) {
    ReportOnce(mPath, UTF8String("is not usable") + (inReason ? ": " : "") + (inReason ? inReason : "") +
                          "; values are kept in memory this run");
  }
  mMode = Mode::kMemory;
  if (sqlite3_open_v2(":memory:", &mDB, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK ||
      !Exec(mDB, kSchema))
    CloseLocked();
}

bool RegistryStore::LeaveReadOnlyFileLocked() {
  if (mMode != Mode::kReadOnlyFile) return mDB != nullptr;
  sqlite3* memory = nullptr;
  bool copied = sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                nullptr) == SQLITE_OK;
  if (copied) {
    sqlite3_backup* backup = sqlite3_backup_init(memory, "main", mDB, "main");
    copied = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
    copied = sqlite3_backup_finish(backup) == SQLITE_OK && copied;
  }
  if (!copied) {
    sqlite3_close_v2(memory);
    OpenInMemoryLocked("it cannot be copied into memory");
    return mDB != nullptr;
  }
  CloseLocked();
  mDB = memory;
  mMode = Mode::kMemory;
  return true;
}

bool RegistryStore::GiveUpFileLocked(int inCode) {
  if (mMode == Mode::kMemory || !IsStoreFailure(inCode)) return false;
  OpenInMemoryLocked((inCode & 0xFF) == SQLITE_CORRUPT || !PassesIntegrityCheckLocked() ? "it is damaged"
                                                                                         : sqlite3_errstr(inCode));
  return mDB != nullptr;
}

template <class Attempt>
SInt32 RegistryStore::RunLocked(Attempt inAttempt) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!mDB) break;
    int code = SQLITE_OK;
    if (const std::optional<SInt32> answer = inAttempt(mDB, code)) return *answer;
    if (!GiveUpFileLocked(code)) break;
  }
  return kResult_RegistryStoreError;
}

SInt32 RegistryStore::ChangeLocked(const char* inSQL, const std::function<bool(Statement&)>& inBind) {
  LeaveReadTransactionLocked();
  if (!LeaveReadOnlyFileLocked()) return kResult_RegistryStoreError;
  const SInt32 result = RunLocked([&](sqlite3* inDB, int& outCode) -> std::optional<SInt32> {
    Statement statement(inDB, inSQL);
    if (!statement.Ok()) {
      outCode = statement.LastError();
    } else if (!inBind(statement)) {
      outCode = sqlite3_errcode(inDB);
    } else if ((outCode = StepInTransaction(inDB, statement.Get())) == SQLITE_DONE) {
      return 0;
    }
    return std::nullopt;
  });
  if (result == 0) mWrittenSinceCheckpoint = true;
  return result;
}

SInt32 RegistryStore::Write(const UTF16String& inKey, const UTF16String& inName, SInt32 inType, const void* inData,
                            size_t inSize, SInt64 inInteger) {
  if (inSize > kRegistryMaxValueSize) return kResult_RegistryValueTooLarge;
  CriticalSectionLock lock(mLock, "RegistryStore::Write");
  return ChangeLocked("INSERT OR REPLACE INTO registry_value (key, name, type, data) VALUES (?1, ?2, ?3, ?4)",
                      [&](Statement& ioStatement) {
                        sqlite3_stmt* statement = ioStatement.Get();
                        return ioStatement.BindText(1, ToText(inKey)) && ioStatement.BindText(2, ToText(inName)) &&
                               sqlite3_bind_int(statement, 3, inType) == SQLITE_OK &&
                               (inType == RegistryKey::kValueType_UInt32
                                    ? sqlite3_bind_int64(statement, 4, inInteger)
                                    : sqlite3_bind_blob(statement, 4, inSize ? inData : "", static_cast<int>(inSize),
                                                        SQLITE_TRANSIENT)) == SQLITE_OK;
                      });
}

SInt32 RegistryStore::Read(const UTF16String& inKey, const UTF16String& inName, SInt32 inType,
                           std::vector<UInt8>* outData, SInt64* outInteger) {
  CriticalSectionLock lock(mLock, "RegistryStore::Read");
  EnterReadTransactionLocked();
  // RunLocked calls the attempt under the lock.
  return RunLocked([&](sqlite3* inDB, int& outCode) WF_REQUIRES(mLock) -> std::optional<SInt32> {
    if (!mReadStatement) {
      outCode = sqlite3_prepare_v3(inDB, "SELECT type, data FROM registry_value WHERE key = ?1 AND name = ?2", -1,
                                   SQLITE_PREPARE_PERSISTENT, &mReadStatement, nullptr);
      if (outCode != SQLITE_OK) return std::nullopt;
    }
    Statement statement(mReadStatement);
    outCode = statement.LastError();
    if (!statement.Ok() || !statement.BindText(1, ToText(inKey)) || !statement.BindText(2, ToText(inName)))
      return std::nullopt;
    outCode = sqlite3_step(statement.Get());
    if (outCode == SQLITE_DONE) return kResult_RegistryValueNotFound;
    if (outCode != SQLITE_ROW) return std::nullopt;
    sqlite3_stmt* row = statement.Get();
    if (sqlite3_column_int(row, 0) != inType) return kResult_RegistryWrongType;
    const int storage = sqlite3_column_type(row, 1);
    if (inType == RegistryKey::kValueType_UInt32) {
      const SInt64 value = sqlite3_column_int64(row, 1);
      if (storage != SQLITE_INTEGER || value < 0 || value > 0xFFFFFFFFll) return kResult_RegistryWrongType;
      *outInteger = value;
      return 0;
    }
    if (storage != SQLITE_BLOB) return kResult_RegistryWrongType;
    const void* data = sqlite3_column_blob(row, 1);
    const size_t size = static_cast<size_t>(sqlite3_column_bytes(row, 1));
    if (size > kRegistryMaxValueSize) return kResult_RegistryValueTooLarge;
    const auto* bytes = static_cast<const UInt8*>(data);
    outData->assign(bytes, bytes + (data ? size : 0));
    return 0;
  });
}

SInt32 RegistryStore::Delete(const UTF16String& inKey, const UTF16String* inName) {
  CriticalSectionLock lock(mLock, "RegistryStore::Delete");
  return ChangeLocked(
      inName ? "DELETE FROM registry_value WHERE key = ?1 AND name = ?2" : "DELETE FROM registry_value WHERE key = ?1",
      [&](Statement& ioStatement) {
        return ioStatement.BindText(1, ToText(inKey)) && (!inName || ioStatement.BindText(2, ToText(*inName)));
      });
}

SInt32 RegistryStore::Names(const UTF16String& inKey, std::vector<UTF16String>& outNames) {
  CriticalSectionLock lock(mLock, "RegistryStore::Names");
  EnterReadTransactionLocked();
  return RunLocked([&](sqlite3* inDB, int& outCode) -> std::optional<SInt32> {
    Statement statement(inDB, "SELECT name FROM registry_value WHERE key = ?1 ORDER BY name");
    outCode = statement.LastError();
    if (!statement.Ok() || !statement.BindText(1, ToText(inKey))) return std::nullopt;
    std::vector<UTF16String> names;
    while ((outCode = sqlite3_step(statement.Get())) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.Get(), 0));
      const int size = sqlite3_column_bytes(statement.Get(), 0);
      names.push_back(zepcore::UTF8ToUTF16(std::string_view(text ? text : "", text ? size : 0)));
    }
    if (outCode != SQLITE_DONE) return std::nullopt;
    outNames = std::move(names);
    return 0;
  });
}

RegistryReadScope::RegistryReadScope(const UTF8String& inStorePath)
    : mStore(StoreFor(inStorePath.empty() ? RegistryKey::GetDefaultStorePath() : inStorePath)) {
  mStore->BeginReadScope();
}

RegistryReadScope::~RegistryReadScope() { mStore->EndReadScope(); }

RegistryKey::RegistryKey() = default;
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(const RegistryKey&) = default;
RegistryKey& RegistryKey::operator=(const RegistryKey&) = default;

RegistryKey::RegistryKey(std::shared_ptr<RegistryStore> inStore, UTF16String inPath)
    : mStore(std::move(inStore)), mPath(std::move(inPath)) {}

RegistryKey RegistryKey::Open(const UTF16String& inKeyPath, const UTF8String& inStorePath) {
  if (inKeyPath.empty()) return RegistryKey();
  return RegistryKey(StoreFor(inStorePath.empty() ? GetDefaultStorePath() : inStorePath), inKeyPath);
}

UTF8String RegistryKey::GetDefaultStorePath() {
  const UTF8String configured = zepcore::debug::DebugDatabase::Instance().GetEntry("REGISTRY_PATH", "");
  if (!configured.empty()) return configured;
  const UTF8String folder = DirectoryRegistry::GetUserCacheFolder();
  return folder.empty() ? folder : folder + "/registry.sqlite3";
}

bool RegistryKey::IsPersistent() const { return mStore && mStore->IsPersistent(); }

SInt32 RegistryKey::SetUInt32Value(const UTF16String& inName, UInt32 inValue) {
  if (!mStore) return kResult_RegistryKeyNotOpen;
  return mStore->Write(mPath, inName, kValueType_UInt32, nullptr, 0, inValue);
}

SInt32 RegistryKey::GetUInt32Value(const UTF16String& inName, UInt32& outValue) const {
  if (!mStore) return kResult_RegistryKeyNotOpen;
  SInt64 value = 0;
  const SInt32 result = mStore->Read(mPath, inName, kValueType_UInt32, nullptr, &value);
  if (result == 0) outValue = static_cast<UInt32>(value);
  return result;
}

SInt32 RegistryKey::SetStringValue(const UTF16String& inName, const UTF16String& inValue) {
  if (!mStore) return kResult_RegistryKeyNotOpen;
  const std::vector<UInt8> bytes = StringBytes(inValue);
  return mStore->Write(mPath, inName, kValueType_String, bytes.data(), bytes.size(), 0);
}

SInt32 RegistryKey::GetStringValue(const UTF16String& inName, UTF16String& outValue) const {
  if (!mStore) return kResult_RegistryKeyNotOpen;
  std::vector<UInt8> bytes;
  const SInt32 result = mStore->Read(mPath, inName, kValueType_String, &bytes, nullptr);
  if (result != 0) return result;
  if (bytes.size() % 2 != 0) return kResult_RegistryWrongType;
  UTF16String text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  outValue = std::move(text);
  return 0;
}

SInt32 RegistryKey::SetBinaryValue(const UTF16String& inName, const void* inData, size_t inSize) {
  if (!mStore) return kResult_RegistryKeyNotOpen;
  if (!inData && inSize != 0) return zepcore::kResult_Failure;
  return mStore->Write(mPath, inName, kValueType_Binary, inData, inSize, 0);
}

SInt32 RegistryKey::GetBinaryValue(const UTF16String& inName, std::vector<UInt8>& outData) const {
  if (!mStore) return kResult_RegistryKeyNotOpen;
  std::vector<UInt8> bytes;
  const SInt32 result = mStore->Read(mPath, inName, kValueType_Binary, &bytes, nullptr);
  if (result == 0) outData = std::move(bytes);
  return result;
}

SInt32 RegistryKey::DeleteValue(const UTF16String& inName) {
  if (!mStore) return kResult_RegistryKeyNotOpen;
  return mStore->Delete(mPath, &inName);
}

SInt32 RegistryKey::DeleteAllValues() {
  if (!mStore) return kResult_RegistryKeyNotOpen;
  return mStore->Delete(mPath, nullptr);
}

SInt32 RegistryKey::GetValueNames(std::vector<UTF16String>& outNames) const {
  if (!mStore) return kResult_RegistryKeyNotOpen;
  return mStore->Names(mPath, outNames);
}

}  // namespace Kiln
