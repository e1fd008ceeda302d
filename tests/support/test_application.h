#pragma once

#include <QCoreApplication>

#include <memory>

/// Defined by a test executable whose tests need another application object than the plain
/// QCoreApplication (widget tests: a QApplication); the shared test main calls it when it exists.
/// `argc` must outlive the application.
__attribute__((weak)) std::unique_ptr<QCoreApplication> zelvorMakeTestApplication(int& argc,
                                                                                  char** argv);
