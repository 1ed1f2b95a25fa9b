#include "lpkcli/io_sinks.h"

#include <algorithm>

#include "platform/console_host.h"

using namespace lpk::host;

namespace lpkcli {
namespace {

void Count(std::atomic<int64_t>* counter, size_t bytes) {
  if (counter != nullptr) counter->fetch_add(int64_t(bytes), std::memory_order_relaxed);
}

size_t ReadFile(void* context, uint8_t* data, size_t size) {
  FileReader* reader = static_cast<FileReader*>(context);
  size_t got = 0;
  if (reader->failed) return 0;
  if (!HostRead(*reader->file, data, size, &got)) {
    reader->failed = true;
    reader->error = HostLastErrorText();
    return 0;
  }
  Count(reader->counter, got);
  return got;
}

bool WriteFile(void* context, const uint8_t* data, size_t size) {
  FileWriter* writer = static_cast<FileWriter*>(context);
  if (writer->failed) return false;
  if (writer->file != nullptr && !HostWrite(*writer->file, data, size)) {
    writer->failed = true;
    writer->error = HostLastErrorText();
    return false;
  }
  writer->written += int64_t(size);
  Count(writer->counter, size);
  return true;
}

}  // namespace

lpk::core::ByteSource SourceOf(FileReader* reader) { return lpk::core::ByteSource{reader, ReadFile}; }
lpk::core::ByteSink SinkOf(FileWriter* writer) { return lpk::core::ByteSink{writer, WriteFile}; }

}  // namespace lpkcli

namespace lpkcli {

lpk::core::ByteSink SinkOf(StandardOutputWriter* writer) {
  return lpk::core::ByteSink{writer, [](void* context, const uint8_t* data, size_t size) {
                         StandardOutputWriter* w = static_cast<StandardOutputWriter*>(context);
                         if (w->failed) return false;
                         if (HostWriteStream(HostStream::kOutput, data, size)) return true;
                         w->failed = true;
                         w->error = HostLastErrorText();
                         return false;
                       }};
}

}  // namespace lpkcli
