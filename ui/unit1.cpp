#include "unit1.h"

#include "adoconnection.h"
#include "adodataset.h"
#include "datasource.h"
#include "grid/dbgrid.h"
#include "navigator/dbnavigator.h"
#include "layoutreader.h"

TForm1 *Form1 = nullptr;

namespace {
// Classes the stored layout of this window may name.
void registerClasses()
{
    static const bool done = [] {
        LayoutReader::registerClass(QStringLiteral("TDBGrid"),
                                    [](TForm *owner) -> TComponent * { return new TDBGrid(owner); });
        LayoutReader::registerClass(QStringLiteral("TDBNavigator"),
                                    [](TForm *owner) -> TComponent * { return new TDBNavigator(owner); });
        LayoutReader::registerClass(QStringLiteral("TADOConnection"),
                                    [](TForm *owner) -> TComponent * { return new TADOConnection(owner); });
        LayoutReader::registerClass(QStringLiteral("TDataSource"),
                                    [](TForm *owner) -> TComponent * { return new TDataSource(owner); });
        LayoutReader::registerClass(QStringLiteral("TADOTable"),
                                    [](TForm *owner) -> TComponent * { return new TADOTable(owner); });
        LayoutReader::registerClass(QStringLiteral("TADOQuery"),
                                    [](TForm *owner) -> TComponent * { return new TADOQuery(owner); });
        return true;
    }();
    (void)done;
}
} // namespace

TForm1::TForm1(TComponent *owner, const ConnectionSetting &setting) : TForm(owner)
{
    registerClasses();
    bindReference(QStringLiteral("DBGrid1"), DBGrid1);
    bindReference(QStringLiteral("DBNavigator1"), DBNavigator1);
    bindReference<TADOConnection>(QStringLiteral("ADOConnection1"), ADOConnection1,
                                  [setting](TADOConnection &c) { c.setConnectionSetting(setting); });
    bindReference(QStringLiteral("DataSource1"), DataSource1);
    bindReference(QStringLiteral("ADOTable1"), ADOTable1);
    bindReference(QStringLiteral("ADOQuery1"), ADOQuery1);
    bindHandler(QStringLiteral("FormCreate"), [this] { FormCreate(this); });
    initializeForm();
    // What a screen reader calls the grid: the table it shows.
    if (DBGrid1) {
        DBGrid1->setAccessibleName(QStringLiteral("test1"));
    }
}

void TForm1::FormCreate(TComponent *)
{
    // The bindings are already in place from the layout; they are made
    // again here as the window's own code. Attaching the query to the data
    // source again takes effect even so: the bound controls see the data
    // source go inactive and come back.
    ADOQuery1->setConnection(ADOConnection1);
    DataSource1->setDataSet(ADOQuery1);
    DBGrid1->setDataSource(DataSource1);
    DBNavigator1->setDataSource(DataSource1);
}
