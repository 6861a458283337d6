// libFuzzer target: the asset-library agent's answers as the client reads
// them. The first byte picks the message, the rest is its wire form. An
// import request is taken only for our process and a package id that is a
// UUID, with revision 0 and the response's options; the agent's state always
// gives its eight log lines; and every message read, written out again,
// reads back the same.
#include <QString>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/network/quasel_protocol.h"
#include "quasel/v1beta2/packages_api.pb.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;
namespace cv = content::v1beta2;

// Passed to the reader and used again in the expected verdict, so an input must carry this very
// process id for its request to be taken.
constexpr uint32_t kProcess = 4242;

// Compares the two written forms, not the input: protobuf accepts several spellings of one
// message, such as fields in another order, so the input bytes may rightly differ from what is
// written.
template <class Message>
void expectRoundTrip(const Message& message) {
  const std::string bytes = message.SerializeAsString();
  Message again;
  expect(again.ParseFromString(bytes), "a message written out reads back");
  expect(again.SerializeAsString() == bytes, "and reads back the same");
}

void importResponse(const std::string& bytes) {
  cv::WaitForImportResponse response;
  if (!response.ParseFromString(bytes)) return;
  expectRoundTrip(response);
  const auto params = quaselImportRequestOf(response, kProcess);
  const QString id = QString::fromStdString(response.package_id());
  const QUuid uuid = QUuid::fromString(id);
  // The parsed UUID must print back as the whole id, with or without braces, so an id with extra
  // text around a UUID does not count. toString gives lower case, hence toLower: an upper-case id
  // still passes. The null UUID, which is also the result of a failed parse, is excluded.
  const bool isUuid = !uuid.isNull() && (uuid.toString(QUuid::WithoutBraces) == id.toLower() ||
                                         uuid.toString(QUuid::WithBraces) == id.toLower());
  expect(params.has_value() == (response.importer().process_id() == kProcess && isUuid),
         "taken exactly for our process and a package id that is a UUID");
  // A refusal ends here, as the checks below read through the optional.
  if (!params) return;
  expect(params->packageId == id, "the package id as sent");
  expect(params->revision == 0, "the revision is never taken");
  expect(params->triplanarMapping == response.options().triplanar_mapping() &&
             params->realWorldScale == response.options().real_world_scale(),
         "the options as sent");
}

void applicationState(const std::string& bytes) {
  cv::GetApplicationStateResponse response;
  if (!response.ParseFromString(bytes)) return;
  expectRoundTrip(response);
  const QStringList lines = quaselApplicationStateLines(response);
  // Checked before the lines are indexed below.
  expect(lines.size() == 8, "eight lines");
  expect(lines[0] == QStringLiteral("Connected to local Quasel service:"), "the heading first");
  // The labels are padded to 13 characters, as in "  version:   ", so the value starts at index
  // 13.
  const QString state = lines[1].mid(13);
  const int running = int(response.current_state().running_state_info().running_state());
  const char* const names[] = {"unknown", "initializing", "running", "stopping"};
  // A number outside 1 to 3, such as 7, must be shown as "unknown", the same as 0.
  expect(state == QLatin1String(names[running >= 1 && running <= 3 ? running : 0]), "the running state's name");
  // Protobuf getters give default values for an absent sub-message, so these chains need no
  // presence checks and an empty response is tested as well.
  expect(lines[2] == (response.current_state().connection_info().online() ? QStringLiteral("  services:  online")
                                                                        : QStringLiteral("  services:  offline")),
         "online or offline");
  const std::string version = response.current_state().version_info().current_version();
  expect(lines[3].startsWith(QStringLiteral("  version:   ") + QString::fromStdString(version)),
         "the agent's version");
  // "2020.1" counts as old, "2021.1" does not; a shorter text such as "202" or an empty version
  // never matches.
  expect(isIncompatibleQuaselAgent(response) == (version.compare(0, 4, "2020") == 0 && version.size() >= 4),
         "an agent of 2020 is the old one");
}

void packageInfo(const std::string& bytes) {
  cv::FindPackageInfoResponse response;
  if (!response.ParseFromString(bytes)) return;
  expectRoundTrip(response);
  // Each has_ call adds 0 or 1, so the sum counts the members set; an answer with none passes, and
  // two would give 2.
  expect(int(response.has_placement_info()) + int(response.has_texture_dimensions_info()) +
                 int(response.has_randomization_info()) + int(response.has_sorvik_info()) <=
             1,
         "one member of the answer at most");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The empty input was turned away above, or size - 1 would wrap around. A single byte leaves an
  // empty string, so the chosen reader is tried on an empty wire form.
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The remainder spreads all byte values over the three readers: 0, 3 and 255 go to
  // importResponse, 1 to applicationState, 2 to packageInfo.
  switch (data[0] % 3) {
    case 0: importResponse(bytes); break;
    case 1: applicationState(bytes); break;
    default: packageInfo(bytes); break;
  }
  return 0;
}
