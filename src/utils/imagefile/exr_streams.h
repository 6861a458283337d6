#pragma once
// OpenEXR's stream interfaces over the library's own buffered file streams,
// and holders that bind an OpenEXR file object to the stream it owns (the
// stream is made before, and destroyed after, the file object).
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTiledInputFile.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <cstdint>

#include "utils/core/p_buffered_stream.h"
#include "utils/core/p_file_stream.h"

// Reads through a buffer of `bufferSize` bytes (none for 0). Failures throw
// Iex::IoExc with the stream's error text.
class EXRInputStream : public Imf::IStream {
 public:
  EXRInputStream(const char* fileName, int bufferSize);
  ~EXRInputStream() override;

  bool isMemoryMapped() const override { return false; }
  // False once the last byte of the file has been read.
  bool read(char c[], int n) override;
  uint64_t tellg() override;
  void seekg(uint64_t position) override;
  void clear() override {}
  int64_t size() const { return m_size; }

 private:
  PFileStream m_file;
  PBufferedStream m_buffered;
  PStream* m_active;
  int64_t m_size = 0;
};

// Writes through a 512 KB buffer; the destructor flushes and never throws.
class EXROutputStream : public Imf::OStream {
 public:
  explicit EXROutputStream(const char* fileName);
  ~EXROutputStream() override;

  void write(const char c[], int n) override;
  uint64_t tellp() override;
  void seekp(uint64_t position) override;
  // Writers call it after the last row, so that a failed write of the
  // pixels is reported before the file object goes.
  void flush();
  // Where the destructor leaves the first failure of any write, seek, flush
  // or of the close: the file object writes its offsets and the last buffer
  // as it goes, and swallows what fails there.
  void reportFailureTo(ZUtils::ErrorCode* sink) { m_sink = sink; }

 private:
  void keep(const ZUtils::ErrorCode& e) {
    if (e && !m_failure) m_failure = e;
  }

  PFileStream m_file;
  PBufferedStream m_buffered;
  ZUtils::ErrorCode m_failure;
  ZUtils::ErrorCode* m_sink = nullptr;
};

// OpenEXR sizes an attribute's value by the size the file declares before
// reading it, so a few bytes could make it allocate gigabytes. Walks the
// headers as OpenEXR reads them and throws Iex::InputExc for an attribute
// that declares more bytes than the rest of the file holds, or for tiles far
// larger than the image (OpenEXR allocates whole tiles); leaves the stream at
// the start.
void refuseEXRHeaderBeyondEnd(EXRInputStream& stream);

struct EXRIStreamHolder {
  EXRIStreamHolder(const char* fileName, int bufferSize) : m_stream(fileName, bufferSize) {
    refuseEXRHeaderBeyondEnd(m_stream);
  }
  EXRInputStream m_stream;
};

struct EXROStreamHolder {
  explicit EXROStreamHolder(const char* fileName) : m_stream(fileName) {}
  EXROutputStream m_stream;
};

class EXRInputFile : public EXRIStreamHolder, public Imf::InputFile {
 public:
  EXRInputFile(const char* fileName, int bufferSize, int numThreads = Imf::globalThreadCount())
      : EXRIStreamHolder(fileName, bufferSize), Imf::InputFile(m_stream, numThreads) {}
};

class EXRTiledInputFile : public EXRIStreamHolder, public Imf::TiledInputFile {
 public:
  EXRTiledInputFile(const char* fileName, int bufferSize, int numThreads = Imf::globalThreadCount())
      : EXRIStreamHolder(fileName, bufferSize), Imf::TiledInputFile(m_stream, numThreads) {}
};

class EXROutputFile : public EXROStreamHolder, public Imf::OutputFile {
 public:
  EXROutputFile(const char* fileName, const Imf::Header& header, int numThreads = Imf::globalThreadCount())
      : EXROStreamHolder(fileName), Imf::OutputFile(m_stream, header, numThreads) {}
};

class EXRTiledOutputFile : public EXROStreamHolder, public Imf::TiledOutputFile {
 public:
  EXRTiledOutputFile(const char* fileName, const Imf::Header& header,
                     int numThreads = Imf::globalThreadCount())
      : EXROStreamHolder(fileName), Imf::TiledOutputFile(m_stream, header, numThreads) {}
};

class EXRMultiPartOutputFile : public EXROStreamHolder, public Imf::MultiPartOutputFile {
 public:
  EXRMultiPartOutputFile(const char* fileName, const Imf::Header* headers, int parts,
                         bool overrideSharedAttributes = false, int numThreads = Imf::globalThreadCount())
      : EXROStreamHolder(fileName),
        Imf::MultiPartOutputFile(m_stream, headers, parts, overrideSharedAttributes, numThreads) {}
};
