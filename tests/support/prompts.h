#pragma once
// A GUI test's own data folder with the program's boxes and file dialogs answered by the test:
// every prompt is recorded, a question gets `answer_yes`, a file dialog (open or save) gets
// `path_answer` (empty: the user cancels), anything else is dismissed.

#include <vector>

#include <QString>
#include <QVariant>

#include "core/ui/common.h"
#include "support/data_dir.h"

namespace support {

class PromptedTest : public DataDirTest
{
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        m_previous = common::set_prompt_hook([this](const common::Prompt& p) -> QVariant {
            prompts.push_back(p);
            if (p.kind == QStringLiteral("question"))
                return answer_yes;
            if (p.kind == QStringLiteral("open_path") || p.kind == QStringLiteral("save_path"))
                return path_answer.isEmpty() ? QVariant() : QVariant(path_answer);
            return {};
        });
    }
    void TearDown() override
    {
        common::set_prompt_hook(m_previous);
        DataDirTest::TearDown();
    }

    std::vector<common::Prompt> prompts;
    bool answer_yes = true;
    QString path_answer;

private:
    common::PromptHook m_previous;
};

} // namespace support
