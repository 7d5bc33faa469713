// A process runner that answers from a script and records every argument list.
#pragma once

#include "core/ProcessRunner.h"

#include <QList>
#include <QStringList>

#include <functional>

namespace tessary::testing {

class FakeProcessRunner : public ProcessRunner {
public:
  using Script = std::function<ProcessResult(const QString &, const QStringList &)>;
  QCoro::Task<ProcessResult> run(QString executable, QStringList arguments) override {
    calls.append(QStringList{executable} + arguments);
    co_return script ? script(executable, arguments) : ProcessResult{};
  }
  QStringList programs() const {
    QStringList out;
    for (const QStringList &call : calls)
      out << call.mid(0, 2).join(' ');
    return out;
  }
  QList<QStringList> calls;
  Script script;
};

} // namespace tessary::testing
