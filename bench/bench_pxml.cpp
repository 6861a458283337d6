// Parsing speed of the strict XML reader and of the material-file reader on
// generated documents shaped like material files.
#include <benchmark/benchmark.h>

#include <string>

#include "utils/core/p_buf_stream.h"
#include "utils/core/pxml.h"
#include "utils/core/zvmat_parser.h"

namespace {

// Each asset carries eight parameters, so 1000 assets give 8000. Only the numbers in the url,
// label and name differ; the values are the same throughout.
std::string materialDocument(int assets) {
  std::string doc = "<?xml version=\"1.0\"?>\n<zvmat>\n";
  for (int a = 0; a < assets; ++a) {
    doc += " <Asset renderer=\"zorv\" url=\"/mat" + std::to_string(a) +
           "\" type=\"\" layout=\"\">\n  <plugin>\n   <zorvplugin name=\"BRDFDiffuse\" type=\"\" version=\"15\">\n"
           "    <parameters>\n";
    for (int p = 0; p < 8; ++p) {
      doc += "     <parameter handler=\"default\" label=\"p" + std::to_string(p) + "\" name=\"p" + std::to_string(p) +
             "\" listType=\"none\" type=\"acolor texture\">\n      <value>\n       <x>0.500000</x>\n"
             "       <y>0.250000</y>\n       <z>0.125000</z>\n      </value>\n     </parameter>\n";
    }
    doc += "    </parameters>\n   </zorvplugin>\n  </plugin>\n </Asset>\n";
  }
  doc += "</zvmat>\n";
  return doc;
}

void BM_PXMLParse(benchmark::State& state) {
  const std::string doc = materialDocument(int(state.range(0)));
  for (auto _ : state) {
    // Stream and parser are made anew inside the timed loop, so each pass starts at the beginning
    // of the text and their set-up counts in the time.
    PBufStream stream;
    stream.setBuffer(const_cast<char*>(doc.data()), int32_t(doc.size()));
    PXML xml;
    benchmark::DoNotOptimize(xml.ParseStreamStrict(&stream, PXML::StrictAll));
  }
  // Reporting bytes makes the two document sizes comparable: an equal rate at 10 and 1000 assets
  // means the time grows in line with the length.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_PXMLParse)->Arg(10)->Arg(1000);

void BM_ZVMatParse(benchmark::State& state) {
  const std::string doc = materialDocument(int(state.range(0)));
  // Kept across passes and emptied at the start of each, so results do not pile up. The clearing
  // is timed along with the parsing.
  ZUtils::ZVMatParser::DataContainer container;
  for (auto _ : state) {
    container.clear();
    PBufStream stream;
    stream.setBuffer(const_cast<char*>(doc.data()), int32_t(doc.size()));
    int32_t raw = 0;
    benchmark::DoNotOptimize(ZUtils::ZVMatParser::parseXML(&stream, &container, &raw));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_ZVMatParse)->Arg(10)->Arg(1000);

}  // namespace
BENCHMARK_MAIN();
