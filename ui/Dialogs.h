#pragma once

#include "TColor.h"

#include <QString>

class QWidget;

// Every modal question the window asks goes through here, so that tests
// can answer without opening one.
class Dialogs
{
public:
    virtual ~Dialogs() = default;
    // Each returns false when the user cancels, leaving the value as it was.
    virtual bool openFile(QWidget *parent, QString &fileName) = 0;
    virtual bool saveFile(QWidget *parent, QString &fileName) = 0;
    virtual bool chooseColour(QWidget *parent, TColor &colour) = 0;
    virtual bool inputQuery(QWidget *parent, const QString &title, const QString &prompt, QString &text) = 0;
};

// The real ones: Qt's file and colour dialogs and a small text prompt.
class SystemDialogs : public Dialogs
{
public:
    bool openFile(QWidget *parent, QString &fileName) override;
    bool saveFile(QWidget *parent, QString &fileName) override;
    bool chooseColour(QWidget *parent, TColor &colour) override;
    bool inputQuery(QWidget *parent, const QString &title, const QString &prompt, QString &text) override;
};
