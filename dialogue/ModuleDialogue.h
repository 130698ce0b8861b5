#pragma once
// TModuleDialogue: the conversation with the module that the main window drives. It opens the
// port the operator picks, identifies the module and then reads, one request at a time,
// everything the calibration needs: the installed count, the sub-module table (and from it the
// module list), the six coefficient blocks and the stored reference points. On the operator's
// request it runs a measuring cycle, or stores the current measurement as a reference point and
// writes the three points into the module's flash.
//
// The conversation is one integer state (CalibrationData::SequencerState) and two routines
// around it: Transf issues the request of the current state, ReceiveExecuted stores the reply of
// the current state, picks the next state and calls Transf again. There are no timers of its
// own: the chain advances only on replies; a missing reply is repeated by the link for ever and
// each repetition is reported on the status line.
//
// It owns nothing: the calibration data, the link component and its device port belong to the
// main window, which also routes the link's events here. Every method runs on the GUI thread.
//
// Errors: a time-out text or a reference text that is not a number raises
// platform::EConvertError from PortChange or Accept/Transf (the window shows it).
#include "dialogue/CalibrationData.h"
#include "dialogue/DialogueView.h"
#include "link/Vorezokv_6x6.h"

#include <cstdint>
#include <functional>

class TModuleDialogue {
public:
    // States of SequencerState.
    enum : int {
        ssIdle = 0,
        ssIdentify = 1,
        ssInstalledCount = 2,
        ssTableStart = 3,
        ssTableRead = 4,
        ssTableComplete = 5,
        ssChannelBlock = 580, // 580 + k: the coefficient block of thermometer k = 0..5
        ssLastChannelBlock = 585,
        ssMeasure = 1000,
        ssWriteReference = 3000,
        ssReadReference = 3002,
    };

    // Where the module keeps what is read and written.
    static constexpr std::uint8_t MasterAddress = 240;
    static constexpr std::uint8_t SlaveAddress = 201;
    static constexpr std::uint32_t InstalledCountAddress = 289; // large flash, 1 byte
    static constexpr std::uint16_t ModuleImageAddress = 4608;   // RAM, 392 bytes
    static constexpr std::uint16_t ModuleImageChunk = 64;
    static constexpr int ChannelRecordPosition = 20;            // layout positions 20..25
    static constexpr std::uint32_t CoefficientBlockOffset = 24; // inside a channel record
    static constexpr std::uint32_t ReferenceBlockAddress = 4708; // large flash, 96 bytes

    TModuleDialogue(CalibrationData &Data, TVorEzoKV_6x6 &Link, TNewDevCom &Port, TDialogueView &View);

    // The view everything is shown through; a decorator may be put in front of it.
    TDialogueView &View() const { return *view_; }
    void SetView(TDialogueView &View) { view_ = &View; }

    // ---- operator actions ----
    // The port box changed (and the first showing): reopens the port named there with the fixed
    // addresses and the time-out of the time-out field. Raises EConvertError for a time-out text
    // that is not a number, after the port has been opened.
    void PortChange();
    // "Подключить Q24": abandons any exchange and starts over from the identity. A closed port
    // (unplugged meanwhile, or never opened) is first opened again under the name in the box.
    void Connect();
    // "Измерение": one measuring cycle; refused while one is running.
    void Measure();
    // "Принять": the current measurement becomes reference point 1, 2 or 3 by T1's temperature,
    // and all three points are written to the module.
    void Accept();

    // ---- the sequencer ----
    // Issues the request of the current state; with the port closed, only says so.
    void Transf();

    // ---- the link's events ----
    void ReceiveExecuted(int16_t Length, const char *Buffer);
    void ReceivedIDDevice(const SIDDevice &Record);
    void Repetition(int Count);
    // The device port's OnLineLost: the line hung up and the port is closed.
    void LineLost();

    // ---- events for whoever runs measurements on top (fired only when assigned) ----
    // What took the line away from a running measurement series.
    enum class TTakeOver { PortChange, Connect, Write };
    // A port change, a connect or an accept is about to start its own exchange.
    std::function<void(TTakeOver)> OnTakeOver;
    // The values of a measuring cycle are in the current fields and in the calibration data. Runs
    // inside the reply handler: it must not issue a request itself (schedule one instead).
    std::function<void()> OnMeasurementShown;
    // The link repeats a request, or a request found the port closed; the status line shows why.
    std::function<void()> OnLinkTrouble;
    // Asked by "Принять" before anything is copied or written; false leaves everything as it was.
    std::function<bool()> ConfirmAccept;

    // The link's answer time-out in ms: how long one attempt of a request may take.
    int AnswerTimeOut() const { return link_.GetTimeOut(); }

    // ---- the module-table read in progress, for inspection ----
    std::uint16_t ImageAddress() const { return imageAddress_; }
    std::uint16_t ImageOffset() const { return imageOffset_; }
    std::uint16_t ImageRemaining() const { return imageRemaining_; }
    std::uint16_t ImageChunk() const { return imageChunk_; }

    // The point (0..2) a measurement with T1 at `t` degrees Celsius is accepted into: below 40
    // point 0, from 40 up to 120 point 1, from 120 on point 2; -1 for a temperature that is
    // not a number.
    static int ReferencePointFor(float t);

private:
    void StoreInstalledCount(const std::uint8_t *Reply);
    void StoreImagePiece(const std::uint8_t *Reply);
    void ShowModuleList();
    void StoreChannelBlock(int Thermometer, const std::uint8_t *Reply);
    // False when the stored block is erased or invalid: the reply is then dropped.
    bool ShowReferenceBlock(const std::uint8_t *Reply);
    void ShowMeasurement(const std::uint8_t *Reply);
    void ShowWriteResult(const std::uint8_t *Reply);
    // Fills ReferenceBlock from the reference fields; raises EConvertError for a bad text.
    void BuildReferenceBlock();

    // Opens the port named in the box with the fixed addresses (closing it first if open) and
    // raises DTR; the reason of a failure goes beside the status line.
    void OpenNamedPort();
    void Status(TDialogueView::TStatusTone Colour, const QString &Text);
    void Status(const QString &Text); // colour unchanged

    CalibrationData &data_;
    TVorEzoKV_6x6 &link_;
    TNewDevCom &port_;
    TDialogueView *view_;

    std::uint16_t imageAddress_ = 0;
    std::uint16_t imageOffset_ = 0;
    std::uint16_t imageRemaining_ = 0;
    std::uint16_t imageChunk_ = 0;
};
