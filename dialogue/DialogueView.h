#pragma once
// What the module dialogue needs of the window it runs in: the status line, the log, the text
// of named fields, the six thermometer buttons, the measurement button, the module list and the
// two texts the port is opened with. The main window implements it over its controls; a
// decorator (TDialogueViewDecorator) passes everything on and lets a caller watch one part.
//
// Fields are named by their control names (TN1, TNI1, DataT01, T0_Etalon, SerialMain, ...).
// Thermometers are numbered 0..5 (the buttons T1S..T6S).
//
// GUI thread only.
#include <QString>

class TDialogueView {
public:
    // Colour of the status line: black for progress and repetition reports, teal for completion.
    enum class TStatusTone { Progress, Completion };

    virtual ~TDialogueView() = default;

    // ---- status line: the writer sets the colour (optional), then the whole text ----
    virtual void SetStatusTone(TStatusTone tone) = 0;
    virtual void SetStatusText(const QString &text) = 0;
    // Beside the status line: why the port is closed and what to do about it (empty: nothing).
    virtual void SetStatusDetail(const QString &text) = 0;

    // ---- log: one plain line, black, 10 points ----
    virtual void AddPlainLine(const QString &text) = 0;

    // ---- named edit fields ----
    virtual QString FieldText(const char *name) const = 0;
    virtual void SetFieldText(const char *name, const QString &text) = 0;

    // ---- thermometer buttons T1S..T6S: down = installed ----
    virtual bool ThermometerDown(int thermometer) const = 0;
    virtual void SetThermometerDown(int thermometer, bool down) = 0;

    // ---- the measurement button and the data group it sits in ----
    virtual void EnableMeasurement() = 0;
    virtual void RepaintDataGroup() = 0;

    // ---- the module list (SelectModule); changes made here fire no selection ----
    virtual void SetModuleListEnabled(bool enabled) = 0;
    // Removes every entry and leaves none selected, showing `prompt`.
    virtual void ClearModuleList(const QString &prompt) = 0;
    // Appends an entry; the selection stays as it was.
    virtual void AddModuleEntry(const QString &text) = 0;

    // ---- what the port is opened with ----
    virtual QString PortName() const = 0;    // text of the port box
    virtual QString TimeOutText() const = 0; // answer time-out in ms, as text
};

// Passes every call on to another view; override what you want to watch.
class TDialogueViewDecorator : public TDialogueView {
public:
    explicit TDialogueViewDecorator(TDialogueView &inner) : inner_(inner) {}

    void SetStatusTone(TStatusTone tone) override { inner_.SetStatusTone(tone); }
    void SetStatusText(const QString &text) override { inner_.SetStatusText(text); }
    void SetStatusDetail(const QString &text) override { inner_.SetStatusDetail(text); }
    void AddPlainLine(const QString &text) override { inner_.AddPlainLine(text); }
    QString FieldText(const char *name) const override { return inner_.FieldText(name); }
    void SetFieldText(const char *name, const QString &text) override { inner_.SetFieldText(name, text); }
    bool ThermometerDown(int thermometer) const override { return inner_.ThermometerDown(thermometer); }
    void SetThermometerDown(int thermometer, bool down) override { inner_.SetThermometerDown(thermometer, down); }
    void EnableMeasurement() override { inner_.EnableMeasurement(); }
    void RepaintDataGroup() override { inner_.RepaintDataGroup(); }
    void SetModuleListEnabled(bool enabled) override { inner_.SetModuleListEnabled(enabled); }
    void ClearModuleList(const QString &prompt) override { inner_.ClearModuleList(prompt); }
    void AddModuleEntry(const QString &text) override { inner_.AddModuleEntry(text); }
    QString PortName() const override { return inner_.PortName(); }
    QString TimeOutText() const override { return inner_.TimeOutText(); }

protected:
    TDialogueView &inner_;
};
