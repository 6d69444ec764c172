#pragma once

#include <QString>

// What the update sequence needs from a front end. The sequence decides every
// step and every text; a view only shows them and asks the user.
class UpdateView
{
public:
    virtual ~UpdateView() = default;

    // The identified model: its picture (a resource path) and its name.
    virtual void showModel(const QString& iconPath, const QString& modelName) = 0;
    // The version line; once shown it stays visible.
    virtual void showVersionLine(const QString& text) = 0;
    virtual void showStatus(const QString& text) = 0;
    // A range of 0 .. 0 means "busy, no measure"; min > max never occurs.
    virtual void showProgressRange(int minimum, int maximum) = 0;
    virtual void showProgressValue(int value) = 0;

    // Start offered and focused; About still available.
    virtual void showReady() = 0;
    // An update runs: Start and About unavailable.
    virtual void showUpdating() = 0;
    // The run is over; the only way on is to close.
    virtual void showFinished() = 0;

    // The version line blinks while firmware is written or the device restarts.
    virtual void startBlink() = 0;
    virtual void stopBlink() = 0;

    // Modal: return once the user has answered.
    virtual void warning(const QString& text) = 0;
    virtual bool question(const QString& text) = 0;
};
