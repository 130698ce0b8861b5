#include "link/Vorezokv_r38.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kCodePreSetComp = 0x90;
constexpr uint8_t kCodeExecFunction = 0x91;
constexpr uint8_t kCodeSetNewTime = 0x92; // shared with SetVar: the length byte tells them apart
constexpr uint8_t kCodeSetVar = 0x92;
constexpr uint8_t kCodePoverka = 0x93;    // shared with SaveStr
constexpr uint8_t kCodeSaveStr = 0x93;
constexpr uint8_t kCodeSetVarNumber = 0x95;
constexpr uint8_t kCodeInstallDevice = 0xDA;
constexpr std::size_t kTimeBytes = 6;
constexpr std::size_t kInstallBytes = 6;

// Parameter bytes: a head, then Count bytes of Data.
std::vector<uint8_t> WithData(std::vector<uint8_t> head, const void *Data, int Count)
{
    // Refused before Data is touched: a count past any frame must not read past the caller's data.
    if (Count < 0 || static_cast<std::size_t>(Count) > vorezo::kMaxFrameLength)
        throw vorezo::EFrameTooLong(QStringLiteral("Data count %1 does not fit a frame").arg(Count));
    const auto *bytes = static_cast<const uint8_t *>(Data);
    if (Count > 0)
        head.insert(head.end(), bytes, bytes + Count); // BuildRequest refuses a frame past 255 bytes
    return head;
}

std::vector<uint8_t> WithVar(std::vector<uint8_t> head, uint32_t Var)
{
    uint8_t v[4];
    vorezo::PutU32(v, Var);
    head.insert(head.end(), v, v + 4);
    return head;
}

} // namespace

void TVorEzoKV_R38::ExecFunction(uint8_t Function)
{
    Issue(vorezo::CommandFrameU8(Addresses(), kCodeExecFunction, Function), vorezo::ReplyKind::Acknowledge);
}

void TVorEzoKV_R38::SetNewTime(const uint8_t *Time)
{
    Issue(vorezo::CommandFrame(Addresses(), kCodeSetNewTime, {Time, kTimeBytes}), vorezo::ReplyKind::Acknowledge);
}

void TVorEzoKV_R38::Poverka(uint8_t Mode, const float *Value)
{
    uint8_t params[5] = {Mode};
    std::memcpy(params + 1, Value, 4); // IEEE single, little-endian as held in memory
    Issue(vorezo::CommandFrame(Addresses(), kCodePoverka, params), vorezo::ReplyKind::Acknowledge);
}

void TVorEzoKV_R38::PreSetComp(uint8_t First, uint8_t Second, uint8_t Third)
{
    const uint8_t params[3] = {First, Second, Third};
    Issue(vorezo::CommandFrame(Addresses(), kCodePreSetComp, params), vorezo::ReplyKind::Acknowledge);
}

void TVorEzoKV_R38::InstallDevice(const uint8_t *Data)
{
    Issue(vorezo::CommandFrame(Addresses(), kCodeInstallDevice, {Data, kInstallBytes}),
          vorezo::ReplyKind::Acknowledge);
}

void TVorEzoKV_R38::SetVarNumber(const void *Data, int Count, uint32_t Var, uint8_t First, uint8_t Second,
                                 uint8_t Third)
{
    // The three selector bytes go on the wire as second, third, first.
    const auto params = WithData(WithVar({Second, Third, First}, Var), Data, Count);
    Issue(vorezo::CommandFrame(Addresses(), kCodeSetVarNumber, params), vorezo::ReplyKind::Acknowledge);
}

void TVorEzoKV_R38::SetVar(const void *Data, int Count, uint32_t Var, uint8_t Kind)
{
    const auto params = WithData(WithVar({Kind}, Var), Data, Count);
    Issue(vorezo::CommandFrame(Addresses(), kCodeSetVar, params), vorezo::ReplyKind::Acknowledge);
}

void TVorEzoKV_R38::SaveStr(const void *Data, int Count, uint8_t Kind)
{
    const auto params = WithData({Kind}, Data, Count);
    Issue(vorezo::CommandFrame(Addresses(), kCodeSaveStr, params), vorezo::ReplyKind::Acknowledge);
}
