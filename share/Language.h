#pragma once

class QCoreApplication;

// Russian where the session is Russian, English otherwise: the window's
// own words (the Linguist file built in), Qt's dialogs and the numbers.
void chooseLanguage(QCoreApplication &app);
