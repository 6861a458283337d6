/*
 * Tests what a command list records and what happens once a queue runs it: copies, barriers,
 * discards, predication and the refusal of bad calls. The usual path is to fill a mapped upload
 * buffer, record on the fixture's list, call submit(), then map a readback buffer or look at the
 * resource's tracked state and host memory. Recording calls return nothing, so bad arguments
 * surface as a failing Close(), while trouble found at submission shows in the count from
 * messages(device). submit() leaves the list open for more recording; after a failed Close() the
 * tests Reset() it themselves.
 */
#include "platform/d3d12/d3d12_command_list.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/d3d12/gpu_work_fixture.h"

namespace d3d12::testing {
namespace {

class CommandListTest : public GpuWorkTest {
 protected:
  // Covers all subresources, so one barrier moves a texture together with its mips. `before` is
  // passed on unchecked, which lets a test name a wrong state on purpose.
  static D3D12_RESOURCE_BARRIER transition(ID3D12Resource* r, D3D12_RESOURCE_STATES before,
                                           D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER b{};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    b.Transition = {r, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, before, after};
    return b;
  }
};

TEST_F(CommandListTest, Copies_RoundTripThroughDeviceMemory) {
  const UINT64 n = 100000;
  const D3D12_RESOURCE_DESC desc = bufferDesc(n);
  ID3D12ResourcePtr upload =
      committed(device, D3D12_HEAP_TYPE_UPLOAD, desc, D3D12_RESOURCE_STATE_GENERIC_READ);
  ID3D12ResourcePtr onDevice =
      committed(device, D3D12_HEAP_TYPE_DEFAULT, desc, D3D12_RESOURCE_STATE_COPY_DEST);
  ID3D12ResourcePtr readback =
      committed(device, D3D12_HEAP_TYPE_READBACK, desc, D3D12_RESOURCE_STATE_COPY_DEST);
  std::vector<uint8_t> data(n);
  // Byte i holds (7 + i) mod 256, so the values wrap to 0 at i = 249. A copy that is off by the 10
  // bytes used below would not compare equal.
  std::iota(data.begin(), data.end(), uint8_t(7));
  void* p = nullptr;
  ASSERT_EQ(upload->Map(0, nullptr, &p), S_OK);
  std::memcpy(p, data.data(), n);
  upload->Unmap(0, nullptr);

  // The device buffer was created COMMON: the copy promotes it to COPY_DEST,
  // which the barrier then leaves.
  list->CopyResource(onDevice, upload);
  const D3D12_RESOURCE_BARRIER b =
      transition(onDevice, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
  list->ResourceBarrier(1, &b);
  // Different offsets on the two sides show that each is honoured: 99990 bytes go from 0 in the
  // source to 10 in the destination and end exactly at its last byte.
  list->CopyBufferRegion(readback, 10, onDevice, 0, n - 10);
  submit();
  // The barrier left the buffer in COPY_SOURCE, but buffers fall back to COMMON once the submitted
  // lists have run, so the state is read after submit().
  EXPECT_EQ(Resource::from(onDevice)->state(), D3D12_RESOURCE_STATE_COMMON);  // decayed
  ASSERT_EQ(readback->Map(0, nullptr, &p), S_OK);
  EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(p) + 10, data.data(), n - 10), 0);
  readback->Unmap(0, nullptr);
  EXPECT_EQ(messages(device), 0u);
}

// How many of the pages of [p, p + bytes) are resident.
size_t residentPages(const uint8_t* p, size_t bytes) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // mincore fills one byte per page, so the count rounds up: with 4096-byte pages, 100000 bytes
  // need 25 entries.
  std::vector<unsigned char> v((bytes + page - 1) / page);
  // mincore fails if `p` is not at the start of a page. The result is then the largest size_t,
  // which matches neither 0 nor a real page count.
  if (mincore(const_cast<uint8_t*>(p), bytes, v.data()) != 0) return size_t(-1);
  size_t n = 0;
  // Only the lowest bit says whether the page is resident; the others carry no defined meaning.
  for (unsigned char c : v) n += c & 1;
  return n;
}

// Fills each buffer with a known byte, discards it whole, and then checks both the resident page
// count and the contents. Only the default heap's buffer is expected to lose them.
TEST_F(CommandListTest, DiscardResource_GivesBackTheDevicePagesOfACommittedResource) {
  struct Case {
    D3D12_HEAP_TYPE heap;
    D3D12_RESOURCE_STATES state;
    bool discarded;  // pages given back, reading zeros
  } cases[] = {
      {D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON, true},
      // The host may hold a mapping of these: they keep their contents.
      {D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ, false},
      {D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST, false},
  };
  const UINT64 n = 1 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.heap));
    ID3D12ResourcePtr buffer = committed(device, c.heap, bufferDesc(n), c.state);
    uint8_t* host = Resource::from(buffer)->host();
    std::memset(host, 0x5A, n);
    // The memset has touched every page, so all must be resident: 256 of them for 1 MiB at 4096
    // bytes each. Without this check, a later count of 0 would prove nothing.
    ASSERT_EQ(residentPages(host, n), n / size_t(sysconf(_SC_PAGESIZE)));
    list->DiscardResource(buffer, nullptr);
    submit();
    EXPECT_EQ(messages(device), 0u);
    // Counted before any byte is read back, because reading a released page maps it in again and
    // would raise the count.
    EXPECT_EQ(residentPages(host, n) == 0, c.discarded);
    EXPECT_EQ(host[0] == 0 && host[n - 1] == 0, c.discarded);
    // The first and last bytes alone could miss a partial release, so the middle is checked
    // against the exact value expected.
    EXPECT_EQ(host[n / 2], c.discarded ? 0 : 0x5A);
  }
}

TEST_F(CommandListTest, MismatchedBarriers_AreReportedAndApplied) {
  const D3D12_RESOURCE_DESC desc = texture2DDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
  ID3D12ResourcePtr texture =
      committed(device, D3D12_HEAP_TYPE_DEFAULT, desc, D3D12_RESOURCE_STATE_COPY_DEST);
  // The texture is in COPY_DEST, yet the barrier claims RENDER_TARGET.
  const D3D12_RESOURCE_BARRIER b =
      transition(texture, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  list->ResourceBarrier(1, &b);
  submit();
  // The mismatch costs one message but does not stop the list: the barrier's after state still
  // becomes the tracked state, so later barriers are judged against it.
  EXPECT_EQ(messages(device), 1u);
  EXPECT_EQ(Resource::from(texture)->state(), D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
}

TEST_F(CommandListTest, InvalidRecording_FailsCloseAndIsNotRun) {
  const D3D12_RESOURCE_DESC desc = bufferDesc(64);
  ID3D12ResourcePtr a = committed(device, D3D12_HEAP_TYPE_UPLOAD, desc, D3D12_RESOURCE_STATE_GENERIC_READ);
  ID3D12ResourcePtr b = committed(device, D3D12_HEAP_TYPE_READBACK, desc, D3D12_RESOURCE_STATE_COPY_DEST);
  // Bytes 32 to 96 of a 64-byte source are asked for. The call cannot return an error, so the list
  // keeps it until Close().
  list->CopyBufferRegion(b, 0, a, 32, 64);  // runs past the source
  EXPECT_EQ(list->Close(), E_INVALIDARG);
  // The failed Close() above still closed the list, which is why this one reports a different
  // error and why the Reset() below succeeds.
  EXPECT_EQ(list->Close(), E_FAIL);  // already closed
  ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
  EXPECT_EQ(list->Reset(allocator, nullptr), E_FAIL);  // still open
  // An allocator can be reset only while no list is recording with it; here `list` has been open
  // since the successful Reset().
  EXPECT_EQ(allocator->Reset(), E_FAIL);               // a list records with it

  // A second list cannot record with a busy allocator; an open list is not run.
  ID3D12GraphicsCommandListPtr other;
  EXPECT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr,
                                      IID_PPV_ARGS(other.put())),
            E_INVALIDARG);
  // The refusals above may have added messages of their own, so only the increase is checked.
  const size_t before = messages(device);
  ID3D12CommandList* lists[] = {list};
  // The refused Reset() left the list open. ExecuteCommandLists has no return value, so the
  // message is the one sign that the list was turned away.
  queue->ExecuteCommandLists(1, lists);
  EXPECT_EQ(messages(device), before + 1);
}

TEST_F(CommandListTest, CopyQueues_RunOnlyCopyLists) {
  const D3D12_COMMAND_QUEUE_DESC q = {D3D12_COMMAND_LIST_TYPE_COPY, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  ID3D12CommandQueuePtr copyQueue;
  ASSERT_EQ(device->CreateCommandQueue(&q, IID_PPV_ARGS(copyQueue.put())), S_OK);
  // Closed first, so that the message below cannot be the one for submitting an open list.
  ASSERT_EQ(list->Close(), S_OK);
  ID3D12CommandList* lists[] = {list};
  copyQueue->ExecuteCommandLists(1, lists);
  EXPECT_EQ(messages(device), 1u);
  // The last field is the node mask: 2 sets bit 1, which asks for a second GPU node, and the
  // device refuses it.
  const D3D12_COMMAND_QUEUE_DESC otherNode = {D3D12_COMMAND_LIST_TYPE_DIRECT, 0,
                                              D3D12_COMMAND_QUEUE_FLAG_NONE, 2};
  ID3D12CommandQueuePtr refused;
  EXPECT_EQ(device->CreateCommandQueue(&otherNode, IID_PPV_ARGS(refused.put())), E_INVALIDARG);
}

// Sends both mips of a texture from an upload buffer to the device and back, then copies out a
// small box of mip 0. The odd size 13 x 5 makes rows shorter than their pitch and gives a second
// mip of 6 x 2.
TEST_F(CommandListTest, CopyTextureRegion_RoundTripsFootprintsAndBoxes) {
  const D3D12_RESOURCE_DESC desc = texture2DDesc(13, 5, DXGI_FORMAT_R8G8B8A8_UNORM, 2);
  ID3D12ResourcePtr texture =
      committed(device, D3D12_HEAP_TYPE_DEFAULT, desc, D3D12_RESOURCE_STATE_COPY_DEST);
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT f[2];
  UINT rows[2];
  UINT64 rowSize[2], total = 0;
  // By the D3D12 layout rules mip 0 has 52-byte rows at a pitch of 256 and ends at 4 * 256 + 52 =
  // 1076. Mip 1 starts at the next multiple of 512, which is 1536, and its two rows of 24 bytes
  // bring the total to 1816.
  device->GetCopyableFootprints(&desc, 0, 2, 0, f, rows, rowSize, &total);
  ID3D12ResourcePtr upload =
      committed(device, D3D12_HEAP_TYPE_UPLOAD, bufferDesc(total), D3D12_RESOURCE_STATE_GENERIC_READ);
  ID3D12ResourcePtr readback =
      committed(device, D3D12_HEAP_TYPE_READBACK, bufferDesc(total), D3D12_RESOURCE_STATE_COPY_DEST);
  ID3D12ResourcePtr boxReadback =
      committed(device, D3D12_HEAP_TYPE_READBACK, bufferDesc(512), D3D12_RESOURCE_STATE_COPY_DEST);
  uint8_t* in = nullptr;
  ASSERT_EQ(upload->Map(0, nullptr, reinterpret_cast<void**>(&in)), S_OK);
  // The i / 251 term keeps rows apart. With i * 7 alone, bytes 256 apart would be equal and a copy
  // that mixed up rows would pass; with it in[0] is 0 and in[256] is 1793 mod 256 = 1. The buffer
  // stays mapped because the comparisons below read from it.
  for (UINT64 i = 0; i < total; ++i) in[i] = uint8_t(i * 7 + i / 251);

  for (UINT mip = 0; mip < 2; ++mip) {
    const D3D12_TEXTURE_COPY_LOCATION to = subresource(texture, mip), from = placed(upload, f[mip]);
    list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
  }
  // One barrier takes both mips out of COPY_DEST; the copies that read the texture have to come
  // after it.
  const D3D12_RESOURCE_BARRIER b =
      transition(texture, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
  list->ResourceBarrier(1, &b);
  for (UINT mip = 0; mip < 2; ++mip) {
    const D3D12_TEXTURE_COPY_LOCATION to = placed(readback, f[mip]), from = subresource(texture, mip);
    list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
  }
  // Texels [2, 6) x [1, 3) of mip 0 into a small footprint of their own.
  const D3D12_BOX box = {2, 1, 0, 6, 3, 1};
  // Four texels of 4 bytes make a 16-byte row, and the second row starts at the 256 pitch, so the
  // copy ends at byte 272 of the 512.
  const D3D12_TEXTURE_COPY_LOCATION boxTo = placed(boxReadback, {0, {desc.Format, 4, 2, 1, 256}});
  const D3D12_TEXTURE_COPY_LOCATION boxFrom = subresource(texture, 0);
  list->CopyTextureRegion(&boxTo, 0, 0, 0, &boxFrom, &box);
  submit();

  const uint8_t* out = nullptr;
  ASSERT_EQ(readback->Map(0, nullptr, (void**)&out), S_OK);
  for (UINT mip = 0; mip < 2; ++mip)
    for (UINT r = 0; r < rows[mip]; ++r) {
      const UINT64 at = f[mip].Offset + UINT64(r) * f[mip].Footprint.RowPitch;
      // Just the texel bytes of each row are compared, since the padding up to the pitch is not
      // part of the texture.
      EXPECT_EQ(std::memcmp(out + at, in + at, rowSize[mip]), 0) << "mip " << mip << " row " << r;
    }
  readback->Unmap(0, nullptr);
  ASSERT_EQ(boxReadback->Map(0, nullptr, (void**)&out), S_OK);
  // Row r of the box is row r + 1 of mip 0, starting 2 texels (8 bytes) in. For r = 0, output byte
  // 0 is checked against input byte 256 + 8 = 264.
  for (UINT r = 0; r < 2; ++r)
    EXPECT_EQ(std::memcmp(out + r * 256, in + (r + 1) * f[0].Footprint.RowPitch + 2 * 4, 16), 0) << r;
  boxReadback->Unmap(0, nullptr);
  upload->Unmap(0, nullptr);
  EXPECT_EQ(messages(device), 0u);
}

TEST_F(CommandListTest, CopyTextureRegion_RefusesBadLocations) {
  const D3D12_RESOURCE_DESC desc = texture2DDesc(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM);
  ID3D12ResourcePtr texture =
      committed(device, D3D12_HEAP_TYPE_DEFAULT, desc, D3D12_RESOURCE_STATE_COPY_DEST);
  ID3D12ResourcePtr buffer =
      committed(device, D3D12_HEAP_TYPE_UPLOAD, bufferDesc(4096), D3D12_RESOURCE_STATE_GENERIC_READ);
  const D3D12_TEXTURE_COPY_LOCATION to = subresource(texture, 0);
  // The right edge of 9 lies one texel outside the 8-texel width.
  const D3D12_BOX tooWide = {0, 0, 0, 9, 8, 1};
  // Each row breaks a rule of its own. Offset 256 is not a multiple of 512, and pitch 100 is not a
  // multiple of 256 though it could hold the 32-byte row. Sixteen rows from offset 512 end at 512
  // + 15 * 256 + 32 = 4384, beyond the 4096-byte buffer. R8 texels are 1 byte against the
  // texture's 4, and 8 texels placed at x = 1 reach 9.
  struct Case {
    const char* name;
    D3D12_TEXTURE_COPY_LOCATION from;
    const D3D12_BOX* box;
    UINT x;
  } cases[] = {
      {"misaligned offset", placed(buffer, {256, {desc.Format, 8, 8, 1, 256}}), nullptr, 0},
      {"misaligned pitch", placed(buffer, {0, {desc.Format, 8, 8, 1, 100}}), nullptr, 0},
      {"past the buffer", placed(buffer, {512, {desc.Format, 8, 16, 1, 256}}), nullptr, 0},
      {"other format size", placed(buffer, {0, {DXGI_FORMAT_R8_UNORM, 8, 8, 1, 256}}), nullptr, 0},
      {"box outside", placed(buffer, {0, {desc.Format, 8, 8, 1, 256}}), &tooWide, 0},
      {"does not fit at x", placed(buffer, {0, {desc.Format, 8, 8, 1, 256}}), nullptr, 1},
      {"missing subresource", subresource(texture, 1), nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list->CopyTextureRegion(&to, c.x, 0, 0, &c.from, c.box);
    // Closing and resetting for every case keeps one refusal from hiding whether the next case is
    // refused too.
    EXPECT_EQ(list->Close(), E_INVALIDARG);
    ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
  }
}

// Predication skips the copies after SetPredication while the 64-bit value
// taken when the queue reached it meets the operation; a null buffer ends
// it, a value written later counts from the next SetPredication, barriers
// still apply, and every list starts without it.
TEST_F(CommandListTest, Predication_SkipsCommandsByTheValueTakenWhenTheQueueReachesIt) {
  const D3D12_RESOURCE_DESC desc = bufferDesc(256);
  ID3D12ResourcePtr predicate =
      committed(device, D3D12_HEAP_TYPE_UPLOAD, desc, D3D12_RESOURCE_STATE_GENERIC_READ);
  ID3D12ResourcePtr source =
      committed(device, D3D12_HEAP_TYPE_UPLOAD, desc, D3D12_RESOURCE_STATE_GENERIC_READ);
  ID3D12ResourcePtr target =
      committed(device, D3D12_HEAP_TYPE_READBACK, desc, D3D12_RESOURCE_STATE_COPY_DEST);
  void* p = nullptr;
  ASSERT_EQ(source->Map(0, nullptr, &p), S_OK);
  std::memset(p, 0xAB, 256);
  source->Unmap(0, nullptr);
  uint64_t* word = nullptr;
  // Stays mapped for the whole test, so the CPU can change the value between submissions.
  ASSERT_EQ(predicate->Map(0, nullptr, reinterpret_cast<void**>(&word)), S_OK);
  // An ASSERT inside a lambda returns only from the lambda, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to end the test as well.
  const auto clearTarget = [&] {
    void* t = nullptr;
    ASSERT_EQ(target->Map(0, nullptr, &t), S_OK);
    std::memset(t, 0, 256);
    target->Unmap(0, nullptr);
  };
  // Whether byte `at` of the target was copied.
  const auto copied = [&](UINT64 at) {
    void* t = nullptr;
    EXPECT_EQ(target->Map(0, nullptr, &t), S_OK);
    const bool yes = static_cast<uint8_t*>(t)[at] == 0xAB;
    target->Unmap(0, nullptr);
    return yes;
  };

  struct Case {
    D3D12_PREDICATION_OP op;
    uint64_t value;
    bool runs;
  };
  // The operation names the condition for skipping, so EQUAL_ZERO with value 0 does not run. The
  // value 1 << 40 has a zero low half: a test of just 32 bits would take it for 0 and wrongly run
  // the copy.
  const Case cases[] = {{D3D12_PREDICATION_OP_EQUAL_ZERO, 0, false},
                        {D3D12_PREDICATION_OP_EQUAL_ZERO, 5, true},
                        {D3D12_PREDICATION_OP_NOT_EQUAL_ZERO, 0, true},
                        {D3D12_PREDICATION_OP_NOT_EQUAL_ZERO, uint64_t(1) << 40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "op " << c.op << ", value " << c.value);
    ASSERT_NO_FATAL_FAILURE(clearTarget());
    // Element 1 is at byte 8, the offset given to SetPredication, so a predicate read from the
    // start of the buffer would not see it.
    word[1] = c.value;
    list->SetPredication(predicate, 8, c.op);
    list->CopyBufferRegion(target, 0, source, 0, 16);
    list->SetPredication(nullptr, 0, D3D12_PREDICATION_OP_EQUAL_ZERO);
    list->CopyBufferRegion(target, 16, source, 16, 16);
    submit();
    EXPECT_EQ(copied(0), c.runs);
    EXPECT_TRUE(copied(16)) << "after a null buffer";
  }

  // The value is taken when the queue reaches the call: a write after it
  // counts from the next call on.
  ASSERT_NO_FATAL_FAILURE(clearTarget());
  word[0] = 0;
  const D3D12_WRITEBUFFERIMMEDIATE_PARAMETER raise{predicate->GetGPUVirtualAddress(), 1};
  // Reads 0 here, so NOT_EQUAL_ZERO is not met and both the write and the first copy run. The
  // write stores 1 in the low half of the word; the second SetPredication reads 1 and the copy to
  // byte 16 is skipped.
  list->SetPredication(predicate, 0, D3D12_PREDICATION_OP_NOT_EQUAL_ZERO);
  list->WriteBufferImmediate(1, &raise, nullptr);
  list->CopyBufferRegion(target, 0, source, 0, 16);
  list->SetPredication(predicate, 0, D3D12_PREDICATION_OP_NOT_EQUAL_ZERO);
  list->CopyBufferRegion(target, 16, source, 16, 16);
  // Barriers are not predicated.
  ID3D12ResourcePtr texture =
      committed(device, D3D12_HEAP_TYPE_DEFAULT, texture2DDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM),
                D3D12_RESOURCE_STATE_COPY_DEST);
  const D3D12_RESOURCE_BARRIER b =
      transition(texture, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  // Recorded while the second predicate is skipping copies, so the state checked below changes
  // only if barriers ignore predication.
  list->ResourceBarrier(1, &b);
  submit();
  EXPECT_TRUE(copied(0));
  EXPECT_FALSE(copied(16));
  EXPECT_EQ(Resource::from(texture)->state(), D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);

  // The next list starts without predication, the value still raised.
  ASSERT_NO_FATAL_FAILURE(clearTarget());
  // The previous list ended with its predicate still set and the word still holds 1, so
  // predication carried over would skip this copy.
  list->CopyBufferRegion(target, 0, source, 0, 16);
  submit();
  EXPECT_TRUE(copied(0));

  // Checked before the bad offsets below, so that it covers just the valid recordings.
  EXPECT_EQ(messages(device), 0u);

  // The predicate is 8-byte aligned inside a buffer.
  for (const UINT64 offset : {UINT64{4}, UINT64{256}}) {
    // Offset 4 is misaligned. Offset 256 is aligned, but the 8 bytes would start at the very end
    // of the 256-byte buffer.
    list->SetPredication(predicate, offset, D3D12_PREDICATION_OP_EQUAL_ZERO);
    EXPECT_EQ(list->Close(), E_INVALIDARG) << offset;
    ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
  }
  predicate->Unmap(0, nullptr);
}

}  // namespace
// Pages of `bytes` bytes at `p` that hold memory now.
size_t residentPages(const void* p, size_t bytes) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> v((bytes + page - 1) / page);
  if (mincore(const_cast<void*>(p), bytes, v.data()) != 0) return size_t(-1);
  return size_t(std::count_if(v.begin(), v.end(), [](unsigned char c) { return (c & 1) != 0; }));
}

TEST_F(CommandListTest, DiscardResource_GivesAWholeResourcesPagesBackWhenTheQueueReachesIt) {
  const UINT64 n = UINT64(1) << 20;
  ID3D12ResourcePtr predicate =
      committed(device, D3D12_HEAP_TYPE_UPLOAD, bufferDesc(256), D3D12_RESOURCE_STATE_GENERIC_READ);
  uint64_t* word = nullptr;
  ASSERT_EQ(predicate->Map(0, nullptr, reinterpret_cast<void**>(&word)), S_OK);
  // Not zero, so NOT_EQUAL_ZERO is met and a discard recorded under it is skipped.
  word[0] = 1;
  const D3D12_RECT rect{0, 0, 16, 16};
  // Names the only subresource of a buffer, yet the pages are expected to stay: giving them back
  // takes a null region, not one that happens to cover everything.
  const D3D12_DISCARD_REGION wholeSubresource{0, nullptr, 0, 1};
  const D3D12_DISCARD_REGION someRects{1, &rect, 0, 1};
  struct Case {
    const char* name;
    bool texture;
    const D3D12_DISCARD_REGION* region;
    bool predicated;
    bool released;
  };
  const Case cases[] = {{"a whole buffer", false, nullptr, false, true},
                        {"a whole texture", true, nullptr, false, true},
                        {"a subresource", false, &wholeSubresource, false, false},
                        {"rectangles", true, &someRects, false, false},
                        {"under predication", false, nullptr, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The texture takes 512 * 512 * 4 bytes of texels, which is the same 1 MiB as the buffer.
    const D3D12_RESOURCE_DESC desc = c.texture ? texture2DDesc(512, 512, DXGI_FORMAT_R8G8B8A8_UNORM) : bufferDesc(n);
    ID3D12ResourcePtr target = committed(device, D3D12_HEAP_TYPE_DEFAULT, desc, D3D12_RESOURCE_STATE_COMMON);
    ID3D12ResourcePtr readback =
        committed(device, D3D12_HEAP_TYPE_READBACK, bufferDesc(n), D3D12_RESOURCE_STATE_COPY_DEST);
    Resource* r = Resource::from(target);
    const size_t bytes = size_t(r->layout().dataSize);
    std::memset(r->host(), 0x5C, bytes);
    // The baseline: the count must stay at this value until the queue runs the discard, and
    // afterwards too in the cases that release nothing.
    const size_t pages = residentPages(r->host(), bytes);
    ASSERT_GE(pages, bytes / size_t(sysconf(_SC_PAGESIZE)));
    // A copy recorded before the discard still reads the contents.
    if (!c.texture) list->CopyBufferRegion(readback, 0, target, 0, n);
    // Set after the copy and ended right after the discard, so the discard is the one command
    // under it.
    if (c.predicated) list->SetPredication(predicate, 0, D3D12_PREDICATION_OP_NOT_EQUAL_ZERO);
    list->DiscardResource(target, c.region);
    if (c.predicated) list->SetPredication(nullptr, 0, D3D12_PREDICATION_OP_EQUAL_ZERO);
    EXPECT_EQ(residentPages(r->host(), bytes), pages) << "before the queue reaches it";
    submit();
    // As in the earlier discard test, pages are counted before the contents are read, since the
    // read would make a page resident again.
    EXPECT_EQ(residentPages(r->host(), bytes), c.released ? 0u : pages);
    EXPECT_EQ(r->host()[bytes / 2], c.released ? 0 : 0x5C);
    if (!c.texture) {
      void* p = nullptr;
      ASSERT_EQ(readback->Map(0, nullptr, &p), S_OK);
      // Holds in the released cases as well, which shows that the discard took effect in list
      // order, after the copy.
      EXPECT_EQ(static_cast<uint8_t*>(p)[n - 1], 0x5C);
      readback->Unmap(0, nullptr);
    }
  }
  EXPECT_EQ(messages(device), 0u);

  // A null resource is refused at recording, unlike the null region that stands for the whole
  // resource.
  list->DiscardResource(nullptr, nullptr);
  EXPECT_EQ(list->Close(), E_INVALIDARG);
  EXPECT_EQ(list->Reset(allocator, nullptr), S_OK);
}

}  // namespace d3d12::testing
