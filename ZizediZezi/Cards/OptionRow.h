#pragma once
// The row of one option of a question (and of a plan's mode): a round or square mark, the
// option's label and description, and its key hint; lit under the pointer.
#include <QAbstractButton>
#include <optional>

class QLabel;

namespace veviva::cards {

class OptionRow : public QAbstractButton {
public:
    OptionRow(int index, const QString& label, const QString& description, bool selected, bool multiSelect,
              std::optional<QString> keycap, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool selected() const { return selected_; }
    bool multiSelect() const { return multiSelect_; }
    void setKeycap(std::optional<QString> keycap);
    std::optional<QString> keycap() const;
    bool hovering() const { return hovering_; }
    std::string markSymbol() const;
    QColor background() const;
    QColor outline() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void updateAccessibility();

    int index_;
    QString labelText_;
    QString description_;
    bool selected_;
    bool multiSelect_;
    bool hovering_ = false;
    QLabel* label_;
    QLabel* description_view_;
    QLabel* keycap_;
};

}  // namespace veviva::cards
