#pragma once
// TVorEzoKV_R38: the commands of the sibling device that speaks the same link protocol: running
// a device function, setting its clock, a verification command, preset and installation
// commands, and writing variables and strings. Every command is one transaction answered by an
// acknowledgement: OnReceiveExecuted(1, Buffer), Buffer[0] == 0xFF when carried out.
//
// The data given to a command is copied into the frame at once. A frame longer than 255 bytes
// (Count above 242 for SetVarNumber, 244 for SetVar, 248 for SaveStr), or a negative Count, raises
// vorezo::EFrameTooLong before anything is sent.
//
// Threads: GUI thread only, like the engine.
#include "link/Vorezokv.h"

#include <cstdint>

class TVorEzoKV_R38 : public TVorEzoKV {
public:
    using TVorEzoKV::TVorEzoKV;

    // S 02 91 Function M C
    void ExecFunction(uint8_t Function);
    // S 07 92, the 6 bytes at Time, M C
    void SetNewTime(const uint8_t *Time);
    // S 06 93 Mode, the single-precision value at Value, M C
    void Poverka(uint8_t Mode, const float *Value);
    // S 04 90 First Second Third M C
    void PreSetComp(uint8_t First, uint8_t Second, uint8_t Third);
    // S 07 DA, the 6 bytes at Data, M C
    void InstallDevice(const uint8_t *Data);
    // S (Count+8) 95 Second Third First V0..V3, the Count bytes at Data, M C
    void SetVarNumber(const void *Data, int Count, uint32_t Var, uint8_t First, uint8_t Second, uint8_t Third);
    // S (Count+6) 92 Kind V0..V3, the Count bytes at Data, M C
    void SetVar(const void *Data, int Count, uint32_t Var, uint8_t Kind);
    // S (Count+2) 93 Kind, the Count bytes at Data, M C
    void SaveStr(const void *Data, int Count, uint8_t Kind);
};
