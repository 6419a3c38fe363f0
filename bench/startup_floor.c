/* The floor of the program's start-up, as bench/startup-run times it: a
 * plain C program linked to the driver manager that connects to the data
 * source and reads `SELECT * FROM test1` twice, every column bound as text,
 * in blocks of 1000 rows, as the program's two start-up reads do. Prints
 * the wall clock once both reads are in (the caller subtracts the moment it
 * started the process). The connection string is argv[1]. */
#include <sql.h>
#include <sqlext.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#define BLOCK 1000
#define WIDTH 256
#define MAX_COLUMNS 32

static void fail(const char *what)
{
    fprintf(stderr, "startup_floor: %s failed\n", what);
    exit(1);
}

static long readAll(SQLHDBC connection)
{
    static char values[MAX_COLUMNS][BLOCK][WIDTH];
    static SQLLEN lengths[MAX_COLUMNS][BLOCK];
    SQLHSTMT statement;
    SQLSMALLINT columns = 0;
    SQLULEN fetched = 0;
    long rows = 0;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement)))
        fail("SQLAllocHandle(STMT)");
    if (!SQL_SUCCEEDED(SQLExecDirect(statement, (SQLCHAR *)"SELECT * FROM test1", SQL_NTS)))
        fail("SQLExecDirect");
    SQLNumResultCols(statement, &columns);
    if (columns > MAX_COLUMNS)
        columns = MAX_COLUMNS;
    SQLSetStmtAttr(statement, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0);
    SQLSetStmtAttr(statement, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)BLOCK, 0);
    SQLSetStmtAttr(statement, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    for (SQLSMALLINT c = 0; c < columns; ++c)
        SQLBindCol(statement, (SQLUSMALLINT)(c + 1), SQL_C_CHAR, values[c], WIDTH, lengths[c]);
    for (;;) {
        const SQLRETURN rc = SQLFetch(statement);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc))
            fail("SQLFetch");
        rows += (long)fetched;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    return rows;
}

int main(int argc, char **argv)
{
    SQLHENV environment;
    SQLHDBC connection;
    struct timespec now;
    long rows;
    if (argc != 2) {
        fprintf(stderr, "usage: startup_floor CONNECTION-STRING\n");
        return 2;
    }
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment)))
        fail("SQLAllocHandle(ENV)");
    SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection)))
        fail("SQLAllocHandle(DBC)");
    if (!SQL_SUCCEEDED(SQLDriverConnect(connection, NULL, (SQLCHAR *)argv[1], SQL_NTS, NULL, 0, NULL,
                                        SQL_DRIVER_NOPROMPT)))
        fail("SQLDriverConnect");
    rows = readAll(connection);
    rows += readAll(connection);
    clock_gettime(CLOCK_REALTIME, &now);
    printf("startup shown_at=%lld.%09ld rows=%ld\n", (long long)now.tv_sec, now.tv_nsec, rows);
    SQLDisconnect(connection);
    SQLFreeHandle(SQL_HANDLE_DBC, connection);
    SQLFreeHandle(SQL_HANDLE_ENV, environment);
    return 0;
}
