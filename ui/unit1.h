#pragma once

#include "connectionsetting.h"
#include "form.h"

class TADOConnection;
class TADOQuery;
class TADOTable;
class TDataSource;
class TDBGrid;
class TDBNavigator;

// The program's one window. Everything it shows and does comes from its
// stored layout; its only code of its own is the creation handler.
class TForm1 : public TForm {
    Q_OBJECT
public:
    // `setting`: the connection setting the program read at start-up; the
    // window's connection gets it before it reads its stored settings.
    TForm1(TComponent *owner, const ConnectionSetting &setting);
    const char *className() const noexcept override { return "TForm1"; }

    TDBGrid *DBGrid1 = nullptr;
    TADOConnection *ADOConnection1 = nullptr;
    TDBNavigator *DBNavigator1 = nullptr;
    TDataSource *DataSource1 = nullptr;
    TADOTable *ADOTable1 = nullptr;
    TADOQuery *ADOQuery1 = nullptr;

    void FormCreate(TComponent *sender);
};

// The one window object; set by the application before construction starts.
extern TForm1 *Form1;
