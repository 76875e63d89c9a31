/*
 * Builds a ZIP in a libzip memory source and hands it back as a string. add only registers an
 * entry and keeps its bytes; the compressing and writing happen in zip_close, called by finish. A
 * null archive handle marks the finished state, in which both add and finish throw. The buffer
 * source carries a reference of its own, so that it can still be read after zip_close.
 */
#include "service/zip_archive.h"

#include <zip.h>

#include <deque>
#include <stdexcept>

namespace ryx {
namespace {

// error belongs to the caller, which finalises it when it is its own.
[[noreturn]] void fail(const std::string& what, zip_error_t* error) {
  throw std::runtime_error(what + ": " + zip_error_strerror(error));
}

// Reads the error recorded in the handle, so the archive must still be open.
[[noreturn]] void fail(const std::string& what, zip_t* archive) {
  throw std::runtime_error(what + ": " + zip_strerror(archive));
}

}  // namespace

// libzip writes the finished archive into `buffer`, a source it reads entries
// from until zip_close; the entries' bytes must stay where they are until then.
struct ZipArchive::Impl {
  zip_source_t* buffer = nullptr;
  zip_t* archive = nullptr;
  // A deque does not move its elements when it grows at the end. In a vector, growth would move
  // short strings and leave libzip with dangling pointers.
  std::deque<std::string> contents;
};

ZipArchive::ZipArchive() : impl_(std::make_unique<Impl>()) {
  zip_error_t error;
  zip_error_init(&error);
  impl_->buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (impl_->buffer != nullptr) impl_->archive = zip_open_from_source(impl_->buffer, ZIP_TRUNCATE, &error);
  if (impl_->archive == nullptr) {
    const std::string text = std::string("cannot start the archive: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    // The destructor does not run when a constructor throws, so the source, which no archive has
    // taken over, is freed here.
    zip_source_free(impl_->buffer);
    throw std::runtime_error(text);
  }
  zip_error_fini(&error);
  // Kept past zip_close, which would otherwise free it with the archive.
  zip_source_keep(impl_->buffer);
}

ZipArchive::~ZipArchive() {
  // Drops the archive and its reference to the buffer without writing; the line after gives back
  // the reference that the constructor kept.
  if (impl_->archive != nullptr) zip_discard(impl_->archive);
  zip_source_free(impl_->buffer);
}

void ZipArchive::add(const std::string& name, std::string bytes) {
  if (impl_->archive == nullptr) throw std::logic_error("the archive is finished");
  const std::string& data = impl_->contents.emplace_back(std::move(bytes));
  // The final 0 tells libzip not to free the data, which stays owned by contents.
  zip_source_t* source = zip_source_buffer(impl_->archive, data.data(), data.size(), 0);
  if (source == nullptr) fail("cannot add " + name, impl_->archive);
  const zip_int64_t index = zip_file_add(impl_->archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  // libzip takes over the source only when the add succeeds; after a failure it is still ours to
  // free.
  if (index < 0) {
    zip_source_free(source);
    fail("cannot add " + name, impl_->archive);
  }
  if (zip_set_file_compression(impl_->archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
    fail("cannot compress " + name, impl_->archive);
}

std::string ZipArchive::finish() {
  if (impl_->archive == nullptr) throw std::logic_error("the archive is finished");
  // On failure the handle stays open, so its error can be read and the destructor discards it.
  if (zip_close(impl_->archive) != 0) fail("cannot write the archive", impl_->archive);
  // zip_close has freed the handle; clearing it keeps the destructor from discarding it again.
  impl_->archive = nullptr;
  impl_->contents.clear();
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(impl_->buffer, &stat) != 0 || zip_source_open(impl_->buffer) != 0)
    fail("cannot read the archive", zip_source_error(impl_->buffer));
  std::string out(static_cast<std::size_t>(stat.size), '\0');
  const zip_int64_t n = zip_source_read(impl_->buffer, out.data(), out.size());
  zip_source_close(impl_->buffer);
  if (n < 0 || static_cast<std::size_t>(n) != out.size())
    throw std::runtime_error("cannot read the archive: short read");
  return out;
}

}  // namespace ryx
