#pragma once

#include <QString>

#include <exception>

// Formats the report of an exception that escaped start-up:
// "Exception <class> in module <file> at <offset>.\r\n<message><period>\r\n".
// The module is the file (program or library) holding the code that raised
// the exception, and the offset is counted from that module's start.
QString formatStartupReport(std::exception_ptr error);
