// The frame header parser and the reassembler, fed arbitrary reads: every
// byte appended comes out again, in order, as cut frames or as the bytes
// still buffered; each cut frame is one whole, valid frame.
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "stream_core/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    vek::FrameReassembler reassembler;
    QByteArray appended;  // every byte since the last protocol error
    QByteArray cut;       // the frames cut from them
    while (!input.Empty()) {
        const QByteArray read = input.Run();
        reassembler.Append(read);
        appended += read;
        QByteArray frame;
        vek::FrameHeader header;
        switch (reassembler.CutFrame(frame, header)) {
            case vek::FrameReassembler::Result::NeedData: {
                // Not yet ten bytes, or not yet the whole body.
                vek::FrameHeader waiting;
                const auto status = vek::ParseFrameHeader(reassembler.Buffer().constData(),
                                                          reassembler.Size(), waiting);
                FUZZ_CHECK(status == vek::HeaderStatus::Incomplete ||
                           (status == vek::HeaderStatus::Valid &&
                            reassembler.Size() < vek::kFrameHeaderSize + waiting.BodyLength));
                break;
            }
            case vek::FrameReassembler::Result::ProtocolError:
                FUZZ_CHECK(reassembler.Size() >= vek::kFrameHeaderSize);
                reassembler.Clear();
                appended.clear();
                cut.clear();
                continue;
            case vek::FrameReassembler::Result::Frame:
                FUZZ_CHECK(header.PacketNumber >= 0 &&
                           header.PacketNumber <= vek::kMaxPacketNumber);
                FUZZ_CHECK(header.BodyLength >= 0 && header.BodyLength <= vek::kMaxBodyLength);
                FUZZ_CHECK(frame.size() == vek::kFrameHeaderSize + header.BodyLength);
                // The header is exactly what the builder makes of its fields.
                FUZZ_CHECK(vek::BuildFrameHeader(header.GameLetter, header.PacketNumber,
                                                 header.BodyLength) ==
                           frame.left(vek::kFrameHeaderSize));
                cut += frame;
                break;
        }
        FUZZ_CHECK(cut + reassembler.Buffer() == appended);
    }
    return 0;
}
