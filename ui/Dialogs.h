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
    virtual bool OpenFile(QWidget *parent, QString &fileName) = 0;
    virtual bool SaveFile(QWidget *parent, QString &fileName) = 0;
    virtual bool ChooseColour(QWidget *parent, TColor &colour) = 0;
    virtual bool InputQuery(QWidget *parent, const QString &title, const QString &prompt, QString &text) = 0;
};

// The real ones: Qt's file and colour dialogs and a small text prompt.
class SystemDialogs : public Dialogs
{
public:
    bool OpenFile(QWidget *parent, QString &fileName) override;
    bool SaveFile(QWidget *parent, QString &fileName) override;
    bool ChooseColour(QWidget *parent, TColor &colour) override;
    bool InputQuery(QWidget *parent, const QString &title, const QString &prompt, QString &text) override;
};
