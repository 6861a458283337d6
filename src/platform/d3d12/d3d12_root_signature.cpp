/*
 * Turns root signature descriptions into a checked binary blob, and such a blob back into the
 * RootSignatureLayout that CreateRootSignature builds its object from. A 1.0 description first
 * goes through upgrade() into the 1.1 form, so one Checker and one encode() serve both versions.
 * The check has to pass before encode() runs, because encode() follows pointers and counts without
 * testing them. decode() reads the words in the order encode() wrote them, so the two must change
 * together. link() then points the layout's description at the arrays the layout itself owns.
 */
#include "platform/d3d12/d3d12_root_signature.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/d3d12/d3d12_device.h"

namespace d3d12 {
namespace {

// Blob layout, little-endian 32-bit words: magic, version, flags, parameter,
// range and sampler counts, checksum of all the other words; then five
// words per parameter {type, visibility, three words that depend on the type}, six per
// range and thirteen per sampler.
constexpr uint32_t kMagic = 0x31535452;  // "RTS1"
constexpr size_t kHeaderWords = 7;
constexpr size_t kParameterWords = 5;
constexpr size_t kRangeWords = 6;
constexpr size_t kSamplerWords = 13;

constexpr D3D12_ROOT_SIGNATURE_FLAGS kKnownFlags = D3D12_ROOT_SIGNATURE_FLAGS(0xFFF);
// Bits 0 to 3 are the volatile-descriptor flag and the three data flags; bit 16 is the flag that
// keeps buffer bounds checks with static descriptors.
constexpr uint32_t kKnownRangeFlags = 0x1000F;
constexpr uint32_t kDataFlags = 0xE;  // volatile, static while set at execute, static

// Over every word but the checksum's own.
uint32_t checksum(const uint32_t* words, size_t count) {
  // Each word is mixed in before the multiplication, so the result depends on word order as well
  // as on the values. Skipping word 6 lets encode() compute the sum while that word is still zero
  // and decode() repeat it with the word filled in.
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < count; ++i)
    if (i != 6) h = (h ^ words[i]) * 16777619u;
  return h;
}

const char* visibilityName(D3D12_SHADER_VISIBILITY v) {
  static constexpr const char* kNames[] = {"All",      "Vertex", "Hull",          "Domain",
                                           "Geometry", "Pixel",  "Amplification", "Mesh"};
  return v <= D3D12_SHADER_VISIBILITY_MESH ? kNames[v] : "?";
}

// Indexes without a range test: the class must be a valid D3D12_DESCRIPTOR_RANGE_TYPE.
// checkTable() refuses larger values before it stores a binding, and the other bindings use fixed
// enum values.
const char* classOf(uint32_t registerClass) {
  static constexpr const char* kNames[] = {"SRV", "UAV", "CBV", "Sampler"};
  return kNames[registerClass];
}

bool singleDataFlag(uint32_t flags) {
  const uint32_t d = flags & kDataFlags;
  // Clearing the lowest set bit leaves zero when at most one bit was set. For 0x4, 4 & 3 is 0 and
  // passes; for 0x6, 6 & 5 is 4 and fails; no flag at all passes too.
  return (d & (d - 1)) == 0;
}

// One shader register interval the signature binds, for the overlap check.
struct Binding {
  uint32_t registerClass;  // as D3D12_DESCRIPTOR_RANGE_TYPE
  uint32_t space;
  uint32_t first;
  // Inclusive, so that a range reaching register UINT32_MAX can be expressed; unbounded ranges end
  // there.
  uint32_t last;
  D3D12_SHADER_VISIBILITY visibility;
  int parameter;  // -1 for a static sampler
  // It is -1 for root constants and root descriptors, which where() uses to tell them from table
  // ranges.
  int slot;       // range in the table, or the sampler's index
};

// Validates one description. Bindings gather while parameters and samplers are checked and are
// compared at the end, so a Checker must not be reused for a second description.
class Checker {
 public:
  bool failed() const { return !m_error.empty(); }
  const std::string& error() const { return m_error; }

  // The format string counts as argument 2 because the implicit this is argument 1.
  void fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // The first failure wins; later ones must not overwrite the message that names the original
    // cause.
    if (failed()) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_error = text;
  }

  void check(const D3D12_ROOT_SIGNATURE_DESC1& d) {
    if (d.Flags & ~kKnownFlags) return fail("Root signature flags 0x%X are not valid.", unsigned(d.Flags));
    if (d.NumParameters && !d.pParameters)
      return fail("Root signature has parameters but no parameter array.");
    if (d.NumStaticSamplers && !d.pStaticSamplers)
      return fail("Root signature has static samplers but no sampler array.");
    // Cost counts 32-bit root values: a table, a root CBV and four constants take 1 + 2 + 4 = 7.
    // Static samplers add nothing. Both loops stop at the first failure.
    uint32_t cost = 0;
    for (UINT p = 0; p < d.NumParameters && !failed(); ++p) cost += checkParameter(d.pParameters[p], int(p));
    for (UINT s = 0; s < d.NumStaticSamplers && !failed(); ++s) checkSampler(d.pStaticSamplers[s], int(s));
    if (failed()) return;
    if (cost > D3D12_MAX_ROOT_COST)
      return fail("Root signature takes %u 32-bit values, more than the limit of %u.", cost,
                  D3D12_MAX_ROOT_COST);
    // Runs last because it needs every binding collected and every register class known to be
    // valid.
    checkOverlaps();
  }

 private:
  // The parameter's cost in 32-bit root values.
  uint32_t checkParameter(const D3D12_ROOT_PARAMETER1& p, int index) {
    // fail() returns void, so the comma operator supplies the 0 this function has to return. The
    // cost no longer matters once the check has failed.
    if (p.ShaderVisibility > D3D12_SHADER_VISIBILITY_MESH)
      return fail("Root parameter [%d] has an invalid shader visibility %u.", index,
                  unsigned(p.ShaderVisibility)),
             0;
    // There is no default case: an unknown type drops out of the switch to the failure below it.
    switch (p.ParameterType) {
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE:
        checkTable(p.DescriptorTable, p.ShaderVisibility, index);
        return 1;
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        // Carrying on after the failure is harmless, since check() returns before it looks at the
        // cost or the bindings.
        if (p.Constants.Num32BitValues == 0) fail("Root parameter [%d] has 0 root constants.", index);
        // Root constants are read by shaders as a constant buffer, so they occupy one b register
        // and can collide with CBVs.
        m_bindings.push_back({D3D12_DESCRIPTOR_RANGE_TYPE_CBV, p.Constants.RegisterSpace,
                              p.Constants.ShaderRegister, p.Constants.ShaderRegister, p.ShaderVisibility,
                              index, -1});
        return p.Constants.Num32BitValues;
      case D3D12_ROOT_PARAMETER_TYPE_CBV:
      case D3D12_ROOT_PARAMETER_TYPE_SRV:
      case D3D12_ROOT_PARAMETER_TYPE_UAV: {
        // Indexed by parameter type, where CBV, SRV and UAV are 2, 3 and 4. The range types number
        // the same classes differently, hence the map; the two leading zeros stand for tables and
        // constants, which never get here.
        static constexpr uint32_t kClass[] = {0, 0, D3D12_DESCRIPTOR_RANGE_TYPE_CBV,
                                              D3D12_DESCRIPTOR_RANGE_TYPE_SRV,
                                              D3D12_DESCRIPTOR_RANGE_TYPE_UAV};
        const uint32_t f = p.Descriptor.Flags;
        if ((f & ~kDataFlags) || !singleDataFlag(f))
          fail("Root parameter [%d] has invalid root descriptor flags 0x%X.", index, unsigned(f));
        m_bindings.push_back({kClass[p.ParameterType], p.Descriptor.RegisterSpace,
                              p.Descriptor.ShaderRegister, p.Descriptor.ShaderRegister, p.ShaderVisibility,
                              index, -1});
        return 2;
      }
    }
    fail("Root parameter [%d] has an invalid type %u.", index, unsigned(p.ParameterType));
    return 0;
  }

  void checkTable(const D3D12_ROOT_DESCRIPTOR_TABLE1& t, D3D12_SHADER_VISIBILITY visibility, int index) {
    if (t.NumDescriptorRanges == 0)
      return fail("Root parameter [%d] is a descriptor table without ranges.", index);
    if (!t.pDescriptorRanges)
      return fail("Root parameter [%d] is a descriptor table without a range array.", index);
    bool samplers = false;
    bool unboundedBefore = false;
    for (UINT k = 0; k < t.NumDescriptorRanges; ++k) {
      const D3D12_DESCRIPTOR_RANGE1& r = t.pDescriptorRanges[k];
      if (r.RangeType > D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER)
        return fail("Root parameter [%d], range [%u] has an invalid type %u.", index, k,
                    unsigned(r.RangeType));
      const bool sampler = r.RangeType == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
      // The first range decides the kind of the whole table. Samplers live in a descriptor heap of
      // their own, so one table cannot point at both kinds.
      if (k == 0) samplers = sampler;
      if (sampler != samplers)
        return fail("Root parameter [%d] mixes sampler ranges with CBV/SRV/UAV ranges in one table.", index);
      if (r.NumDescriptors == 0) return fail("Root parameter [%d], range [%u] has 0 descriptors.", index, k);
      const bool unbounded = r.NumDescriptors == UINT32_MAX;
      // Written as a subtraction so that the test itself cannot wrap. Base UINT32_MAX with one
      // descriptor passes, with two it fails. NumDescriptors is at least 1 here, so the inner
      // subtraction holds as well.
      if (!unbounded && r.BaseShaderRegister > UINT32_MAX - (r.NumDescriptors - 1))
        return fail("Root parameter [%d], range [%u] goes past the last shader register.", index, k);
      // An appended range starts where the previous one ends, and an unbounded range has no end. A
      // range with an explicit offset is still accepted after one.
      if (unboundedBefore && r.OffsetInDescriptorsFromTableStart == D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND)
        return fail("Root parameter [%d], range [%u] is appended after an unbounded range.", index, k);
      const uint32_t f = r.Flags;
      if (f & ~kKnownRangeFlags)
        return fail("Root parameter [%d], range [%u] has invalid flags 0x%X.", index, k, unsigned(f));
      // At most one data flag may be set, and samplers take none because they refer to no data.
      // Descriptors cannot be volatile and static with bounds checks at once.
      if (!singleDataFlag(f) || (sampler && (f & kDataFlags)) ||
          ((f & D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_STATIC_KEEPING_BUFFER_BOUNDS_CHECKS) &&
           (f & D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE)))
        return fail("Root parameter [%d], range [%u] combines flags 0x%X that exclude each other.", index, k,
                    unsigned(f));
      unboundedBefore |= unbounded;
      // A bounded range with base 4 and 3 descriptors is stored as registers 4 to 6.
      m_bindings.push_back({r.RangeType, r.RegisterSpace, r.BaseShaderRegister,
                            unbounded ? UINT32_MAX : r.BaseShaderRegister + (r.NumDescriptors - 1),
                            visibility, index, int(k)});
    }
  }

  void checkSampler(const D3D12_STATIC_SAMPLER_DESC& s, int index) {
    // The valid modes run from 1 to 5, so a zero-initialised description is refused.
    const auto mode = [](D3D12_TEXTURE_ADDRESS_MODE m) {
      return m >= D3D12_TEXTURE_ADDRESS_MODE_WRAP && m <= D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE;
    };
    if (s.ShaderVisibility > D3D12_SHADER_VISIBILITY_MESH)
      return fail("Static sampler [%d] has an invalid shader visibility %u.", index,
                  unsigned(s.ShaderVisibility));
    // The mask leaves the mip, mag and min linear bits (0x1, 0x4, 0x10), the anisotropic bit 0x40
    // and the two reduction bits 0x180. Anisotropic filters must have all three linear bits as
    // well: 0x55 passes, 0x41 does not.
    if ((s.Filter & ~0x1D5u) || ((s.Filter & 0x40) && (s.Filter & 0x15) != 0x15))
      return fail("Static sampler [%d] has an invalid filter 0x%X.", index, unsigned(s.Filter));
    if (!mode(s.AddressU) || !mode(s.AddressV) || !mode(s.AddressW))
      return fail("Static sampler [%d] has an invalid address mode.", index);
    if ((s.Filter & 0x40) && s.MaxAnisotropy > D3D12_MAX_MAXANISOTROPY)
      return fail("Static sampler [%d] has MaxAnisotropy %u, above %u.", index, s.MaxAnisotropy,
                  D3D12_MAX_MAXANISOTROPY);
    // Reduction value 0x80 marks a comparison filter, such as 0x95. For other filters the
    // comparison function has no effect, so its value is not checked.
    if ((s.Filter & 0x180) == 0x80 &&
        (s.ComparisonFunc < D3D12_COMPARISON_FUNC_NEVER || s.ComparisonFunc > D3D12_COMPARISON_FUNC_ALWAYS))
      return fail("Static sampler [%d] has an invalid comparison function %u.", index,
                  unsigned(s.ComparisonFunc));
    if (s.BorderColor > D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE)
      return fail("Static sampler [%d] has an invalid border colour %u.", index, unsigned(s.BorderColor));
    // The negated form also refuses NaN in either bound, which a plain MinLOD > MaxLOD test would
    // let through. Equal bounds are allowed.
    if (!(s.MinLOD <= s.MaxLOD)) return fail("Static sampler [%d] has MinLOD above MaxLOD.", index);
    // Stored in the same class as sampler ranges, so a static sampler and a table that claim the
    // same s register are reported as an overlap.
    m_bindings.push_back({D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, s.RegisterSpace, s.ShaderRegister,
                          s.ShaderRegister, s.ShaderVisibility, -1, index});
  }

  // Two bindings of one register class and space may not share a register
  // when a shader stage sees both.
  void checkOverlaps() {
    for (size_t i = 0; i < m_bindings.size(); ++i) {
      const Binding& a = m_bindings[i];
      for (size_t j = i + 1; j < m_bindings.size(); ++j) {
        const Binding& b = m_bindings[j];
        if (a.registerClass != b.registerClass || a.space != b.space) continue;
        // Two different single stages may reuse a register, for example Vertex and Pixel; ALL
        // meets every stage.
        if (a.visibility != b.visibility && a.visibility != D3D12_SHADER_VISIBILITY_ALL &&
            b.visibility != D3D12_SHADER_VISIBILITY_ALL)
          continue;
        // Inclusive intervals are apart when the later start lies past the earlier end. For 0-3
        // and 3-5 that is 3 > 3, false, so they overlap; for 0-2 and 3-5 it is 3 > 2, so the pair
        // is skipped.
        if (std::max(a.first, b.first) > std::min(a.last, b.last)) continue;
        const std::string first = where(a), second = where(b);
        return fail("Shader register range of type %s (%s) overlaps with another one (%s) in space %u.",
                    classOf(a.registerClass), first.c_str(), second.c_str(), a.space);
      }
    }
  }

  static std::string where(const Binding& b) {
    char text[96];
    if (b.parameter < 0)
      std::snprintf(text, sizeof text, "static sampler [%d], visibility %s", b.slot,
                    visibilityName(b.visibility));
    else if (b.slot < 0)
      std::snprintf(text, sizeof text, "root parameter [%d], visibility %s", b.parameter,
                    visibilityName(b.visibility));
    else
      std::snprintf(text, sizeof text, "root parameter [%d], range [%d], visibility %s", b.parameter, b.slot,
                    visibilityName(b.visibility));
    return text;
  }

  std::vector<Binding> m_bindings;
  std::string m_error;
};

// A 1.0 description in the 1.1 form, with the flags 1.0 means.
struct Upgraded {
  std::vector<D3D12_ROOT_PARAMETER1> parameters;
  std::vector<D3D12_DESCRIPTOR_RANGE1> ranges;
  // Points into the two vectors above and at the caller's static samplers, so it is usable only
  // while this object and the caller's description are alive.
  D3D12_ROOT_SIGNATURE_DESC1 desc{};
};

// Returns false only after recording a failure in the checker. It tests just the pointers it has
// to follow itself; the other rules are left to Checker::check() on the result.
bool upgrade(const D3D12_ROOT_SIGNATURE_DESC& d, Upgraded& out, Checker& checker) {
  if (d.NumParameters && !d.pParameters) {
    checker.fail("Root signature has parameters but no parameter array.");
    return false;
  }
  // The first pass only counts, so that the range array can be reserved at its full size before
  // any pointer into it is taken.
  size_t rangeCount = 0;
  for (UINT p = 0; p < d.NumParameters; ++p)
    if (d.pParameters[p].ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) {
      const D3D12_ROOT_DESCRIPTOR_TABLE& t = d.pParameters[p].DescriptorTable;
      if (t.NumDescriptorRanges && !t.pDescriptorRanges) {
        checker.fail("Root parameter [%u] is a descriptor table without a range array.", p);
        return false;
      }
      rangeCount += t.NumDescriptorRanges;
    }
  out.ranges.reserve(rangeCount);  // stable: parameters point into it
  out.parameters.resize(d.NumParameters);
  for (UINT p = 0; p < d.NumParameters; ++p) {
    const D3D12_ROOT_PARAMETER& in = d.pParameters[p];
    D3D12_ROOT_PARAMETER1& o = out.parameters[p];
    o.ParameterType = in.ParameterType;
    o.ShaderVisibility = in.ShaderVisibility;
    switch (in.ParameterType) {
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
        const size_t first = out.ranges.size();
        for (UINT k = 0; k < in.DescriptorTable.NumDescriptorRanges; ++k) {
          const D3D12_DESCRIPTOR_RANGE& r = in.DescriptorTable.pDescriptorRanges[k];
          // Samplers get no data flag, because checkTable() refuses one on them.
          const bool sampler = r.RangeType == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
          out.ranges.push_back({r.RangeType, r.NumDescriptors, r.BaseShaderRegister, r.RegisterSpace,
                                sampler ? D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE
                                        : D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE |
                                              D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE,
                                r.OffsetInDescriptorsFromTableStart});
        }
        // The push_backs above stay within the reserved capacity; a reallocation would leave the
        // pointers of earlier tables dangling.
        o.DescriptorTable = {in.DescriptorTable.NumDescriptorRanges, out.ranges.data() + first};
        break;
      }
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        o.Constants = in.Constants;
        break;
      // Unknown types land here too, but ParameterType was copied unchanged, so the checker still
      // refuses them.
      default:
        o.Descriptor = {in.Descriptor.ShaderRegister, in.Descriptor.RegisterSpace,
                        D3D12_ROOT_DESCRIPTOR_FLAG_DATA_VOLATILE};
        break;
    }
  }
  out.desc = {d.NumParameters, out.parameters.data(), d.NumStaticSamplers, d.pStaticSamplers, d.Flags};
  return true;
}

// Expects a description that passed Checker. One table with two ranges plus one static sampler
// gives 7 + 5 + 2 * 6 + 13 = 37 words, or 148 bytes.
std::vector<uint8_t> encode(D3D_ROOT_SIGNATURE_VERSION version, const D3D12_ROOT_SIGNATURE_DESC1& d) {
  std::vector<uint32_t> w(kHeaderWords);
  // Ranges are not counted yet, so this is only a lower bound; the vector grows for them when
  // needed.
  w.reserve(kHeaderWords + d.NumParameters * kParameterWords + d.NumStaticSamplers * kSamplerWords);
  uint32_t rangeCount = 0;
  for (UINT p = 0; p < d.NumParameters; ++p) {
    const D3D12_ROOT_PARAMETER1& in = d.pParameters[p];
    w.insert(w.end(), {uint32_t(in.ParameterType), uint32_t(in.ShaderVisibility)});
    switch (in.ParameterType) {
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE:
        // Index of the table's first range, range count, and a zero that pads the record to five
        // words. Tables with 2 and then 3 ranges write 0, 2 and 2, 3.
        w.insert(w.end(), {rangeCount, in.DescriptorTable.NumDescriptorRanges, 0u});
        rangeCount += in.DescriptorTable.NumDescriptorRanges;
        break;
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        w.insert(w.end(),
                 {in.Constants.ShaderRegister, in.Constants.RegisterSpace, in.Constants.Num32BitValues});
        break;
      default:
        w.insert(w.end(),
                 {in.Descriptor.ShaderRegister, in.Descriptor.RegisterSpace, uint32_t(in.Descriptor.Flags)});
        break;
    }
  }
  // Ranges follow in a second pass over the same parameter order, which makes the first-range
  // indices written above correct.
  for (UINT p = 0; p < d.NumParameters; ++p) {
    const D3D12_ROOT_PARAMETER1& in = d.pParameters[p];
    if (in.ParameterType != D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) continue;
    for (UINT k = 0; k < in.DescriptorTable.NumDescriptorRanges; ++k) {
      const D3D12_DESCRIPTOR_RANGE1& r = in.DescriptorTable.pDescriptorRanges[k];
      w.insert(w.end(), {uint32_t(r.RangeType), r.NumDescriptors, r.BaseShaderRegister, r.RegisterSpace,
                         uint32_t(r.Flags), r.OffsetInDescriptorsFromTableStart});
    }
  }
  for (UINT s = 0; s < d.NumStaticSamplers; ++s) {
    uint32_t words[kSamplerWords];
    // Samplers are copied as raw words, which keeps the float fields bit for bit. The assertion
    // ties the word count to the size of the struct.
    static_assert(sizeof words == sizeof(D3D12_STATIC_SAMPLER_DESC));
    std::memcpy(words, &d.pStaticSamplers[s], sizeof words);
    w.insert(w.end(), words, words + kSamplerWords);
  }
  w[0] = kMagic;
  w[1] = uint32_t(version);
  w[2] = uint32_t(d.Flags);
  w[3] = d.NumParameters;
  w[4] = rangeCount;
  w[5] = d.NumStaticSamplers;
  // Has to come after the other header words, since the sum covers them.
  w[6] = checksum(w.data(), w.size());
  std::vector<uint8_t> bytes(w.size() * 4);
  std::memcpy(bytes.data(), w.data(), bytes.size());
  return bytes;
}

HRESULT giveBlob(std::vector<uint8_t> bytes, ID3DBlob** out) {
  // With no place to put a blob nothing is created, and the call still succeeds.
  if (!out) return S_OK;
  *out = new Blob(std::move(bytes));
  return S_OK;
}

HRESULT refuse(const std::string& reason, ID3DBlob** errorBlob) {
  if (errorBlob) {
    std::vector<uint8_t> text(reason.begin(), reason.end());
    // Terminated so that the blob's contents can be printed directly as a C string.
    text.push_back(0);
    giveBlob(std::move(text), errorBlob);
  }
  return E_INVALIDARG;
}

}  // namespace

// --- layouts -----------------------------------------------------------------

RootSignatureLayout& RootSignatureLayout::operator=(const RootSignatureLayout& other) {
  // Without link() the copied parameters would still point at the other layout's ranges, and
  // m_desc at its arrays. m_desc is copied for its flags; link() rewrites its counts and pointers.
  if (this == &other) return *this;
  m_version = other.m_version;
  m_parameters = other.m_parameters;
  m_ranges = other.m_ranges;
  m_samplers = other.m_samplers;
  m_desc = other.m_desc;
  link();
  return *this;
}

// Rebuilds everything derived from the owned arrays, so it must run again whenever they change. It
// relies on m_ranges holding the tables' ranges back to back in parameter order.
void RootSignatureLayout::link() {
  m_rootOffsets.resize(m_parameters.size());
  m_rootCost = 0;
  size_t range = 0;
  for (size_t p = 0; p < m_parameters.size(); ++p) {
    D3D12_ROOT_PARAMETER1& param = m_parameters[p];
    // Offsets count 32-bit root values: a table, a root CBV and four constants start at 0, 1 and
    // 3, with a total cost of 7. They are not the byte offsets of RootArgumentLayout, where a
    // table takes 8 bytes.
    m_rootOffsets[p] = m_rootCost;
    switch (param.ParameterType) {
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE:
        param.DescriptorTable.pDescriptorRanges = m_ranges.data() + range;
        range += param.DescriptorTable.NumDescriptorRanges;
        m_rootCost += 1;
        break;
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        m_rootCost += param.Constants.Num32BitValues;
        break;
      default:
        m_rootCost += 2;
        break;
    }
  }
  m_desc.NumParameters = UINT(m_parameters.size());
  m_desc.pParameters = m_parameters.data();
  m_desc.NumStaticSamplers = UINT(m_samplers.size());
  m_desc.pStaticSamplers = m_samplers.data();
}

// Returns false on the first mismatch and assigns out only at the very end, so a failed decode
// leaves it as it was.
bool RootSignatureLayout::decode(const void* bytes, SIZE_T size, RootSignatureLayout& out) {
  if (!bytes || size < kHeaderWords * 4 || size % 4) return false;
  const size_t count = size / 4;
  // Copied into words first, because the caller's bytes need not be aligned for 32-bit reads.
  std::vector<uint32_t> w(count);
  std::memcpy(w.data(), bytes, size);
  if (w[0] != kMagic || (w[1] != D3D_ROOT_SIGNATURE_VERSION_1_0 && w[1] != D3D_ROOT_SIGNATURE_VERSION_1_1))
    return false;
  // Held in 64 bits so that the size sum below cannot wrap, even with counts near UINT32_MAX. The
  // exact size match also bounds the later resizes by the size of the blob.
  const uint64_t params = w[3], ranges = w[4], samplers = w[5];
  if (count != kHeaderWords + params * kParameterWords + ranges * kRangeWords + samplers * kSamplerWords)
    return false;
  if (w[6] != checksum(w.data(), count)) return false;

  RootSignatureLayout r;
  r.m_version = D3D_ROOT_SIGNATURE_VERSION(w[1]);
  r.m_desc.Flags = D3D12_ROOT_SIGNATURE_FLAGS(w[2]);
  const uint32_t* p = w.data() + kHeaderWords;
  r.m_parameters.resize(params);
  uint64_t nextRange = 0;
  for (D3D12_ROOT_PARAMETER1& param : r.m_parameters) {
    param = {};
    param.ParameterType = D3D12_ROOT_PARAMETER_TYPE(p[0]);
    param.ShaderVisibility = D3D12_SHADER_VISIBILITY(p[1]);
    switch (param.ParameterType) {
      // nextRange never exceeds ranges, so the subtraction in the test cannot wrap. The range
      // pointer stays null until link() sets it.
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE:
        // Tables own consecutive ranges in parameter order.
        if (p[2] != nextRange || p[3] > ranges - nextRange) return false;
        param.DescriptorTable.NumDescriptorRanges = p[3];
        nextRange += p[3];
        break;
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        param.Constants = {p[2], p[3], p[4]};
        break;
      case D3D12_ROOT_PARAMETER_TYPE_CBV:
      case D3D12_ROOT_PARAMETER_TYPE_SRV:
      case D3D12_ROOT_PARAMETER_TYPE_UAV:
        param.Descriptor = {p[2], p[3], D3D12_ROOT_DESCRIPTOR_FLAGS(p[4])};
        break;
      default:
        return false;
    }
    p += kParameterWords;
  }
  // Every range must belong to a table; otherwise the blob would carry ranges that no parameter
  // reaches.
  if (nextRange != ranges) return false;
  r.m_ranges.resize(ranges);
  for (D3D12_DESCRIPTOR_RANGE1& range : r.m_ranges) {
    range = {D3D12_DESCRIPTOR_RANGE_TYPE(p[0]), p[1], p[2], p[3], D3D12_DESCRIPTOR_RANGE_FLAGS(p[4]), p[5]};
    p += kRangeWords;
  }
  r.m_samplers.resize(samplers);
  for (D3D12_STATIC_SAMPLER_DESC& s : r.m_samplers) {
    std::memcpy(&s, p, sizeof s);
    p += kSamplerWords;
  }
  r.link();
  out = std::move(r);
  return true;
}

// --- device ------------------------------------------------------------------

HRESULT Device::CreateRootSignature(UINT nodeMask, const void* blob, SIZE_T blobLength, REFIID riid,
                                    void** rootSignature) {
  // Cleared before any check, so the caller sees null on each failure path.
  if (rootSignature) *rootSignature = nullptr;
  // One bit per node: two nodes give the mask 0x3.
  const UINT allNodes = (UINT(1) << m_physical->nodeCount()) - 1;
  if (nodeMask & ~allNodes) {
    reportValidation("CreateRootSignature: node mask 0x%X names nodes the device does not have", nodeMask);
    return E_INVALIDARG;
  }
  RootSignatureLayout layout;
  if (!RootSignatureLayout::decode(blob, blobLength, layout)) {
    reportValidation("CreateRootSignature: the blob is not a serialised root signature");
    return E_INVALIDARG;
  }
  // The blob has been fully decoded by now, so a caller can pass null to test whether a blob is
  // acceptable without creating an object.
  if (!rootSignature) return S_FALSE;
  // Node mask 0 is taken to mean the first node.
  return returnObject(new RootSignature(this, nodeMask ? nodeMask : 1, std::move(layout)), riid,
                      rootSignature);
}

}  // namespace d3d12

HRESULT D3D12SerializeVersionedRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* desc, ID3DBlob** blob,
                                             ID3DBlob** errorBlob) {
  if (blob) *blob = nullptr;
  if (errorBlob) *errorBlob = nullptr;
  if (!desc || !blob) return E_INVALIDARG;
  d3d12::Checker checker;
  switch (desc->Version) {
    case D3D_ROOT_SIGNATURE_VERSION_1_0: {
      // Must outlive both check() and encode(), which read the arrays it owns through
      // upgraded.desc.
      d3d12::Upgraded upgraded;
      if (d3d12::upgrade(desc->Desc_1_0, upgraded, checker)) checker.check(upgraded.desc);
      if (checker.failed()) return d3d12::refuse(checker.error(), errorBlob);
      // The header says 1.0 although the body is in the 1.1 form with the flags upgrade() filled
      // in, so decode() needs no separate path for old signatures.
      return d3d12::giveBlob(d3d12::encode(D3D_ROOT_SIGNATURE_VERSION_1_0, upgraded.desc), blob);
    }
    case D3D_ROOT_SIGNATURE_VERSION_1_1:
      checker.check(desc->Desc_1_1);
      if (checker.failed()) return d3d12::refuse(checker.error(), errorBlob);
      return d3d12::giveBlob(d3d12::encode(D3D_ROOT_SIGNATURE_VERSION_1_1, desc->Desc_1_1), blob);
  }
  // Reached for any version other than 1.0 and 1.1.
  char text[64];
  std::snprintf(text, sizeof text, "Root signature version %u is not supported.", unsigned(desc->Version));
  return d3d12::refuse(text, errorBlob);
}

HRESULT D3D12SerializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC* desc, D3D_ROOT_SIGNATURE_VERSION version,
                                    ID3DBlob** blob, ID3DBlob** errorBlob) {
  if (blob) *blob = nullptr;
  if (errorBlob) *errorBlob = nullptr;
  if (!desc) return E_INVALIDARG;
  // This entry point serialises the 1.0 form only.
  if (version != D3D_ROOT_SIGNATURE_VERSION_1_0) {
    char text[80];
    std::snprintf(text, sizeof text, "D3D12SerializeRootSignature takes version 1.0 only (asked %u).",
                  unsigned(version));
    return d3d12::refuse(text, errorBlob);
  }
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC versioned{};
  versioned.Version = D3D_ROOT_SIGNATURE_VERSION_1_0;
  // A shallow copy: the parameter and sampler arrays remain the caller's. A null blob is not
  // tested here, because the versioned call refuses it.
  versioned.Desc_1_0 = *desc;
  return D3D12SerializeVersionedRootSignature(&versioned, blob, errorBlob);
}
