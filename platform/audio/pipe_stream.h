#pragma once
// A sound file arriving through a pipe, a FIFO or a socket, read with
// libsndfile's virtual I/O as though it were a file.
//
// libsndfile's own pipe mode loses the bytes it reads to tell the format
// (FLAC through a pipe "lost sync") and refuses several formats outright;
// its virtual I/O reads every format but takes the stream to be seekable.
// So the bytes read while the header is parsed are all kept, and the
// parser's steps back land in them. Its steps forward (past a WAV's sound
// data, to the end of an Ogg stream, to find chunks after the sound) go only
// as far as the bytes already there: a live stream is never waited for, the
// step fails, and the parsers take that as the stream it is. Once the file is
// open the stream is read straight on, keeping only its last bytes for a
// short step back.
//
// What cannot be read this way: formats recognised only by comparing the
// header with the file's length (HTK), and formats whose reading needs the
// file's end (SDS, the MIDI sample dump, known by its first bytes and not
// handed to libsndfile). AudioFileReader names them.
#include <sndfile.h>

#include <cstdint>
#include <vector>

namespace audio {

class PipeStream {
 public:
  // fd is read and, when owned, closed at the end.
  PipeStream(int fd, bool owned);
  ~PipeStream();
  PipeStream(const PipeStream&) = delete;
  PipeStream& operator=(const PipeStream&) = delete;

  // Waits for the first bytes: false when the stream ends before any came.
  bool has_data();
  // The stream, after has_data(), starts as an SDS file does: its parser
  // steps through to the file's end, which a stream does not have.
  bool is_sds() const;
  // libsndfile's file over the stream (nullptr when it cannot open it).
  SNDFILE* open(SF_INFO& info);
  // The last read failed in the system (not the end of the stream).
  int read_errno() const { return read_errno_; }

 private:
  static sf_count_t length_of(void* self);
  static sf_count_t seek_in(sf_count_t offset, int whence, void* self);
  static sf_count_t read_from(void* to, sf_count_t count, void* self);
  static sf_count_t write_to(const void* from, sf_count_t count, void* self);
  static sf_count_t tell_of(void* self);

  int64_t end() const { return base_ + static_cast<int64_t>(kept_.size()); }
  // Reads until end() reaches target or the stream ends; with wait false,
  // only what is there now.
  void fill_to(int64_t target, bool wait);
  void drop_old();

  int fd_;
  bool owned_;
  std::vector<unsigned char> kept_;  // the stream from base_ on
  int64_t base_ = 0;
  int64_t pos_ = 0;
  bool ended_ = false;
  bool opening_ = true;  // the header is being parsed: nothing is dropped
  int read_errno_ = 0;
};

}  // namespace audio
