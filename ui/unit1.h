#pragma once

#include "form.h"

class TADOConnection;

// The program's one window. Everything it shows and does comes from its
// stored layout; its only code of its own is the creation handler.
class TForm1 : public TForm {
    Q_OBJECT
public:
    explicit TForm1(TComponent *owner);
    const char *className() const noexcept override { return "TForm1"; }

    TADOConnection *ADOConnection1 = nullptr;

    void FormCreate(TComponent *sender);
};

// The one window object; set by the application before construction starts.
extern TForm1 *Form1;
