#include "files.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <utility>

#include "dos_path.h"

namespace zel {
namespace {

constexpr int kEndOfData = -1;
// The programs never change drive or directory: a path without them is taken from the root
// of drive C.
constexpr char kCurrentDrive = 'C';
constexpr std::string_view kCurrentDirectory = "\\";

// Raises the error for a failed host call; `otherwise` is the number for failures that
// are neither a sharing violation, a full disk nor a failing device.
[[noreturn]] void raise_host_failure(const HostStatus& status, int otherwise, CallSite at) {
  switch (status.error) {
    case HostError::device_failed: on_device_failure(status.device, status.on_character_device, at);
    case HostError::locked: raise_error(kPermissionDenied, at);
    case HostError::disk_full: raise_error(kDiskFull, at);
    case HostError::too_many_files: raise_error(kTooManyFiles, at);
    case HostError::out_of_memory: raise_error(kOutOfMemory, at);
    default: raise_error(otherwise, at);
  }
}

int open_error(FileMode mode, HostError error) {
  switch (error) {
    case HostError::not_found: return mode == FileMode::Input ? kFileNotFound : kTooManyFiles;
    case HostError::path_not_found: return kPathNotFound;
    case HostError::locked: return kPermissionDenied;
    case HostError::access_denied: return kPathFileAccessError;
    case HostError::too_many_files: return kTooManyFiles;
    case HostError::out_of_memory: return kOutOfMemory;
    case HostError::disk_full: return kDiskFull;
    default: return mode == FileMode::Input ? kFileNotFound : kTooManyFiles;
  }
}

inline int next_byte(OpenFile& file, FileTable& files, CallSite at) {
  if (file.position == file.held && (file.end_reached || !files.read_next_block(file, at))) return kEndOfData;
  auto byte = static_cast<unsigned char>(file.block[file.position++]);
  if (byte == static_cast<unsigned char>(kEndMark)) {
    --file.position;
    file.end_reached = true;
    return kEndOfData;
  }
  return byte;
}

inline void unread_byte(OpenFile& file) { --file.position; }

// Ends an input's bytes held at `end`: the NUL there, and the margin after it that a look
// from it reaches, set.
void end_bytes_held(OpenFile& file, std::size_t end) {
  file.held = end;
  std::memset(file.block.data() + end, 0, kScanMargin);
}

}  // namespace

FileTable::~FileTable() {
  for (int number = 0; number <= kMaxFileNumber; ++number)
    if (files_[number]) {
      host_.discard(files_[number]->handle);
      drop(number);
    }
}

bool FileTable::any_open() const {
  return std::any_of(files_.begin(), files_.end(), [](const auto& file) { return file != nullptr; });
}

void FileTable::drop(int file_number) {
  TextPool::instance().give_back(files_[file_number]->pool_bytes);
  files_[file_number].reset();
}

void FileTable::note_failure(const OpenFile& file, HostError error, int system_code) noexcept {
  try {
    failure_ = {file.full_path, file.host_path, error, system_code};
  } catch (const std::bad_alloc&) {
    failure_ = {};  // the error is still the file's; only its line loses the detail
  }
}

void FileTable::fail(const OpenFile& file, const HostStatus& status, int otherwise, CallSite at) {
  note_failure(file, status.error, status.system_code);
  raise_host_failure(status, otherwise, at);
}

void FileTable::open(TextArg path, int file_number, FileMode mode, InputUse use, CallSite at) {
  if (path.view().empty()) raise_error(kBadFileNameOrNumber, at);
  // Any failure of the opening is about the file, as the program names it until it has a
  // full path.
  failure_ = {std::string(path.view()), std::nullopt};
  DosPath where = normalize_dos_path(path.view(), kCurrentDrive, kCurrentDirectory, at);
  failure_.dos_path = where.full;
  failure_.path = where.host;
  if (!host_.drive_exists(where.host.drive)) raise_error(kDeviceUnavailable, at);
  if (file_number < 1 || file_number > kMaxFileNumber) raise_error(kBadFileNameOrNumber, at);
  if (files_[file_number]) raise_error(kFileAlreadyOpen, at);
  if (mode == FileMode::Output)
    for (const auto& other : files_)
      if (other && other->full_path == where.full) raise_error(kFileAlreadyOpen, at);

  // Made before the host opens anything: memory refused then leaves no file open unrecorded.
  // Its bytes are not cleared: an input's are set before they are looked at.
  auto file = std::make_unique_for_overwrite<OpenFile>();
  HostHandle handle = -1;
  HostStatus status = mode == FileMode::Input ? host_.open_input(where.host, use, handle)
                                              : host_.open_output(where.host, handle);
  if (!status.ok()) {
    failure_.host_error = status.error;
    failure_.system_code = status.system_code;
    if (status.error == HostError::device_failed) on_device_failure(status.device, status.on_character_device, at);
    raise_error(open_error(mode, status.error), at);
  }

  std::int32_t record = TextPool::file_record_size(path.view().size());
  try {
    TextPool::instance().take(record, kOutOfMemory, at);
  } catch (const FatalError&) {
    host_.discard(handle);
    throw;
  }
  file->mode = mode;
  file->full_path = std::move(where.full);
  file->host_path = std::move(where.host);
  file->handle = handle;
  file->pool_bytes = record;
  file->reads_ahead = mode == FileMode::Input && !host_.input_may_wait(handle);
  if (mode == FileMode::Input) {
    file->position = kCarriedBytes;
    end_bytes_held(*file, kCarriedBytes);
  }
  files_[file_number] = std::move(file);
  failure_ = {};
  path.consume();
}

bool FileTable::read_next_block(OpenFile& file, CallSite at) {
  // The bytes left are none where the reader used them all (next_byte), or the first bytes
  // of a record, fewer than kCarriedBytes (carry_record), also after a short read.
  std::size_t rest = file.held - file.position;
  assert(rest <= kCarriedBytes && "what is carried fits the room before the block");
  std::memmove(file.block.data() + kCarriedBytes - rest, file.block.data() + file.position, rest);
  file.position = kCarriedBytes - rest;
  // Where the read fails or finds the end, the bytes held end there; the margin after that
  // NUL holds bytes set before.
  file.held = kCarriedBytes;
  file.block[kCarriedBytes] = '\0';
  // A read that gives fewer bytes than asked is not yet the end of the file; only a read
  // that gives none is.
  std::size_t got = 0;
  HostStatus status = host_.read(file.handle, file.block.data() + kCarriedBytes,
                                 file.reads_ahead ? kBlocksAhead * kBlockSize : kBlockSize, got);
  if (!status.ok()) fail(file, status, kPathFileAccessError, at);
  if (got == 0) {
    file.end_reached = true;
    return false;
  }
  end_bytes_held(file, kCarriedBytes + got);
  return true;
}

bool FileTable::end_of_file_past_block(int file_number, CallSite at) {
  OpenFile* file = find(file_number);
  if (file == nullptr) raise_error(kBadFileNameOrNumber, at);
  if (file->mode == FileMode::Output) raise_error(kBadFileMode, at);
  if (next_byte(*file, *this, at) == kEndOfData) return true;
  unread_byte(*file);
  return false;
}

void FileTable::write_block(int file_number, OpenFile& file, CallSite at) {
  if (file.held == 0) return;
  std::size_t written = 0;
  HostStatus status = host_.write(file.handle, file.block.data(), file.held, written);
  if (!status.ok()) fail(file, status, kPathFileAccessError, at);
  if (written < file.held) {
    note_failure(file, HostError::none, status.system_code);
    host_.discard(file.handle);
    drop(file_number);
    raise_error(kDiskFull, at);
  }
  file.held = 0;
}

void FileTable::close_text_file(int file_number, CallSite at) {
  OpenFile* file = find(file_number);
  if (file == nullptr) return;
  if (file->mode == FileMode::Output) {
    try {
      write_block(file_number, *file, at);
    } catch (const FatalError&) {
      if (files_[file_number]) {
        host_.discard(file->handle);
        drop(file_number);
      }
      throw;
    }
  }
  HostHandle handle = file->handle;
  FailureSubject closing{std::move(file->full_path), std::move(file->host_path)};
  drop(file_number);
  HostStatus status = host_.close(handle);
  if (!status.ok()) {
    closing.host_error = status.error;
    closing.system_code = status.system_code;
    failure_ = std::move(closing);
    raise_host_failure(status, kPathFileAccessError, at);
  }
}

void FileTable::close_all_files(CallSite at) {
  for (int number = 1; number <= kMaxFileNumber; ++number) close_text_file(number, at);
}

void FileTable::abandon_output_files() {
  for (int number = 1; number <= kMaxFileNumber; ++number)
    if (files_[number] && files_[number]->mode == FileMode::Output) {
      host_.discard(files_[number]->handle);
      drop(number);
    }
}

RecordRun::RecordRun(std::span<Text> targets) : targets_(targets) {
  // The destructor puts the last record's values in the targets, and must not allocate.
  for (Text& target : targets_) {
    target.reserve(kRecordWindow);
    counted_ += TextPool::text_size(target.size());
  }
  most_ = counted_;
}

void RecordRun::count() {
  TextPool& pool = TextPool::instance();
  pool.leave_uncounted(nullptr);
  if (!any_) return;
  std::int32_t room = 0;
  for (std::size_t i = 0; i < targets_.size(); ++i) room += TextPool::text_size(last_[i].size());
  pool.give_back(counted_ - room);
  counted_ = room;
  most_ = room;
}

RecordRun::~RecordRun() {
  count();
  if (any_)
    for (std::size_t i = 0; i < targets_.size(); ++i) targets_[i].set_bytes(last_[i]);
}

bool ListInputReader::carry_record(RecordRun& run, CallSite at) {
  OpenFile& file = *current_;
  std::size_t rest = file.held - file.position;
  static_assert(kRecordWindow <= kCarriedBytes, "any usual record that a block's end cuts can be carried");
  if (file.end_reached || rest >= kCarriedBytes || !run.fits(rest)) return false;
  // No control byte up to the end of the bytes held: the line runs on past them.
  if (!without_controls(file.block.data() + file.position, rest)) return false;
  run.keep_last();
  return files_.read_next_block(file, at);
}

void ListInputReader::read_any_item(Text& target, CallSite at) {
  if (current_ == nullptr) raise_error(kBadFileNameOrNumber, at);
  OpenFile& file = *current_;
  auto next = [&] { return next_byte(file, files_, at); };
  auto take = [&](char byte) {
    if (value_.size() == TextPool::kMaxTextLength) raise_error(kIllegalFunctionCall, at);
    value_.push_back(byte);
  };
  value_.clear();

  int byte;
  do byte = next();
  while (byte == ' ');
  if (byte == kEndOfData) raise_error(kInputPastEndOfFile, at);

  if (byte == '"') {
    while ((byte = next()) != kEndOfData && byte != '"')
      if (byte != 0) take(static_cast<char>(byte));
    if (byte == '"') {
      do byte = next();
      while (byte == ' ');
      if (byte == '\r') {
        int after = next();
        if (after != '\n' && after != kEndOfData) unread_byte(file);
      } else if (byte != ',' && byte != kEndOfData) {
        unread_byte(file);
      }
    }
  } else {
    // The value is made as the bytes are taken: leading blanks and TABs are never kept; a
    // value that then begins with a double quote runs to the next one; otherwise blanks
    // are held back until a byte that is not a blank shows they are not trailing.
    enum { kLeading, kPlain, kQuoted, kQuoteClosed } shape = kLeading;
    std::size_t blanks_held = 0;
    for (;; byte = next()) {
      if (byte == ',' || byte == kEndOfData) break;
      if (byte == '\r') {
        int after = next();
        if (after != '\n' && after != kEndOfData) unread_byte(file);
        break;
      }
      if (byte == 0) continue;
      if (byte == '\n') {
        do byte = next();
        while (byte == '\n');
        if (byte == kEndOfData) break;
        if (byte != '\r') unread_byte(file);  // handled afresh; a CR here is dropped
        continue;
      }
      char c = static_cast<char>(byte);
      switch (shape) {
        case kLeading:
          if (c == ' ' || c == '\t') break;
          if (c == '"') {
            shape = kQuoted;
            break;
          }
          shape = kPlain;
          take(c);
          break;
        case kPlain: {
          if (c == ' ') {
            ++blanks_held;
            break;
          }
          for (; blanks_held > 0; --blanks_held) take(' ');
          take(c);
          // The plain bytes that follow are taken at once.
          const char* from = file.block.data() + file.position;
          std::size_t run = static_cast<std::size_t>(first_stop(from, ',', 0x21) - from);
          if (value_.size() + run > TextPool::kMaxTextLength) raise_error(kIllegalFunctionCall, at);
          value_.append(from, run);
          file.position += run;
          break;
        }
        case kQuoted:
          if (c == '"') shape = kQuoteClosed;
          else take(c);
          break;
        case kQuoteClosed: break;
      }
    }
  }
  target.store(value_, at);
}

void LineWriter::select_file(int file_number, CallSite at) {
  OpenFile* file = files_.find(file_number);
  if (file == nullptr) raise_error(kBadFileNameOrNumber, at);
  if (file->mode == FileMode::Input) raise_error(kBadFileMode, at);
  selected_ = file_number;
}

void LineWriter::write_line(TextArg text, CallSite at) {
  int number = selected_;
  selected_ = 0;
  if (number == 0) {
    console_.write_console_line(text);
    return;
  }
  OpenFile* file = files_.find(number);
  if (file == nullptr) raise_error(kBadFileNameOrNumber, at);
  auto put = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      if (file->held == kBlockSize) files_.write_block(number, *file, at);
      std::size_t room = std::min(kBlockSize - file->held, bytes.size());
      std::memcpy(file->block.data() + file->held, bytes.data(), room);
      file->held += room;
      bytes.remove_prefix(room);
    }
  };
  put(text.view());
  put("\r\n");
  text.consume();
}

}  // namespace zel
