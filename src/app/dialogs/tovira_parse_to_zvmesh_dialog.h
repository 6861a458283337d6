#pragma once
// Offers to convert a foreign geometry file to a .zvmesh mesh cache before
// it is imported, with the converter options of the file's format, and runs
// the converter `ply2zvmesh` from the application's folder. The caller reads
// `result`: 0 import `outputPath` if it exists (also after a failed
// conversion, which leaves none), 1 import the file directly, 2 nothing.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

#include "ui/widgets/tovira_dark_dialog.h"

class ToviraParseToZVmeshDialog : public ToviraDarkDialog {
  Q_OBJECT

 public:
  static constexpr uint16_t kFormatPly = 0x02;
  static constexpr uint16_t kFormatObj = 0x04;
  static constexpr uint16_t kFormatBin = 0x08;
  static constexpr uint16_t kFormatGeo = 0x10;
  static constexpr uint16_t kFormatHclassic = 0x10;
  static constexpr uint16_t kFormatBgeo = 0x20;
  static constexpr uint16_t kFormatBhclassic = 0x20;
  static constexpr uint16_t kFormatAbc = 0x40;
  static constexpr uint16_t kFormatPrt = 0x80;

  // One switch of the converter and its control.
  struct ConverterOption {
    QString argument;  // empty: a check box that enables another option
    QWidget* widget = nullptr;
    uint16_t formats = 0;  // 0: every format
  };

  ToviraParseToZVmeshDialog(QWidget* parent, const std::string& path);

  // The flag of an extension, compared in lower case; 0 when unknown.
  static uint16_t formatOfExtension(const std::string& extension);
  static bool isOptionChecked(const ConverterOption& option);
  QStringList optionArguments(const ConverterOption& option) const;
  QStringList collectArguments() const;
  // Runs the converter (unless `outputPath` exists already) and sets
  // `result` to 0 whatever happened.
  void convert(const std::string& path);

  int result = 2;
  QString outputPath;
  ConverterOption options[13];
  uint16_t inputFormat = 0;

 private:
  bool offered(const ConverterOption& option) const;
  void buildWindow();

  const std::string m_path;
};

// The text written after an option's switch: empty for a check box, the
// item index of a combo box (its text in lower case for the map-borders
// mode), a spin box's value rounded to a whole number.
QString optionValueText(const ToviraParseToZVmeshDialog::ConverterOption& option);
