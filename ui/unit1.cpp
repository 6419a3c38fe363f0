#include "unit1.h"

#include "adoconnection.h"
#include "layoutreader.h"

TForm1 *Form1 = nullptr;

namespace {
// Classes the stored layout of this window may name.
void registerClasses()
{
    static const bool done = [] {
        LayoutReader::registerClass(QStringLiteral("TADOConnection"),
                                    [](TForm *owner) -> TComponent * { return new TADOConnection(owner); });
        return true;
    }();
    (void)done;
}
} // namespace

TForm1::TForm1(TComponent *owner) : TForm(owner)
{
    registerClasses();
    bindReference(QStringLiteral("ADOConnection1"), ADOConnection1);
    bindHandler(QStringLiteral("FormCreate"), [this] { FormCreate(this); });
    initializeForm();
}

void TForm1::FormCreate(TComponent *)
{
    // The bindings are already in place from the layout; they are made
    // again here as the window's own code.
}
