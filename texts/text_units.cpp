// The six text units, the resident English DOS error list and the overlay
// failure texts: the server's vocabulary as data.
//
// The texts are written here in UTF-8 so that they read exactly as the
// server's documentation gives them; the units hold their code page 437 form,
// which is assembled while compiling (see Cp437Writer). A letter that code
// page 437 lacks stops the build, and the menu block's size is checked there
// too, so no unit can go out malformed.
#include <array>
#include <cstddef>
#include <cstdint>

#include "texts/texts.h"

namespace kesto {
namespace {

using MessageList = std::array<const char*, kMessageCount>;
using ConsoleTexts = std::array<const char*, 7>;
using DosErrorList = std::array<const char*, kDosErrorCount>;

// ---------------------------------------------------------------- menu block

enum class MenuPiece {
  // The value of this byte is not stored in the table. menu_group_length works it out from the
  // rows that follow, so the texts of a group can change without a number to keep in step.
  group,    // length byte of a menu group, counted up to its closing zero
  // Items belong between a group row and its end row. menu_group_length counts every row in that
  // span as an item, so a piece of another kind placed there would make the length byte wrong.
  item,     // counted text followed by two zero bytes
  // Also the mark that stops the count in menu_group_length, so each group row needs an end row
  // after it.
  end,      // closing zero byte of a menu group
  // These rows stand outside the groups: no length byte covers them, and only their own count
  // tells where they stop.
  counted,  // counted text with no terminator
};

// One row of the block, written by write_menu_block in table order. Offsets in the finished block
// follow from the lengths of all earlier rows, so changing, adding or moving a row shifts
// everything behind it.
struct MenuRow {
  MenuPiece piece;
  // Stays empty for group and end rows, whose bytes do not come from a text.
  const char* text = "";
};

// The same block in all three text sets; sent to the handheld unchanged.
constexpr MenuRow kMenuBlock[] = {
    {MenuPiece::group},  // offset 0: the main menu
    {MenuPiece::item, "MERGE"},
    {MenuPiece::item, "TRANSMIT"},
    {MenuPiece::item, "RECEIVE"},
    {MenuPiece::item, "DEFAULTS"},
    {MenuPiece::item, "QUIT"},
    {MenuPiece::end},
    {MenuPiece::group},  // offset 49
    {MenuPiece::item, "TALLYMATE"},
    {MenuPiece::item, "PC"},
    {MenuPiece::end},
    {MenuPiece::group},  // offset 68
    {MenuPiece::item, "CURRENT"},
    {MenuPiece::item, "SAVED"},
    {MenuPiece::end},
    {MenuPiece::group},  // offset 88: MERGE destinations 0, 1, 2
    {MenuPiece::item, "TALLYMATE"},
    {MenuPiece::item, "PC"},
    {MenuPiece::item, "BOTH"},
    {MenuPiece::end},
    {MenuPiece::group},  // offset 114: file kinds 0, 1
    {MenuPiece::item, "ZENTA"},
    {MenuPiece::item, "SIDEKICK"},
    {MenuPiece::end},
    {MenuPiece::counted, "PC MEMORY FULL"},  // offset 135
    {MenuPiece::counted, "press space key"},
    {MenuPiece::counted, "PC DISK FULL"},
    {MenuPiece::counted, "SERVER FAILURE"},
    {MenuPiece::counted, "INVALID DIARY"},
    {MenuPiece::counted, "FILE"},
    {MenuPiece::counted, "Saving..."},  // offset 213, the last 10 bytes
};

// ------------------------------------------------------------------ messages

constexpr MessageList kEnglishMessages = {
    "*** ERROR *** ",                            // 0
    "*** WARNING *** ",                          // 1
    "Invalid Date",                              // 2
    "Invalid Time",                              // 3
    "Bad entry format",                          // 4
    "Alarm must be less than 60 minutes early",  // 5
    "Text truncated",                            // 6
    "No date for this entry",                    // 7
    "Invalid Tallymate language, English used",  // 8
    "Entry outside Sidekick's range",            // 9
    "Sun",                                       // 10
    "Mon",                                       // 11
    "Tue",                                       // 12
    "Wed",                                       // 13
    "Thu",                                       // 14
    "Fri",                                       // 15
    "Sat",                                       // 16
    "TRANSMIT OK",                               // 17
    "WARNING(S)",                                // 18
    "press space key",                           // 19
    "RECEIVE OK",                                // 20
    "MERGE OK",                                  // 21
    "Merging...",                                // 22
    "Sending...",                                // 23
    "Receiving...",                              // 24
};

// The position is the message number, the same in all three sets, so an entry must not be moved or
// left out in one of them. Only entries 0, 6 and 19 differ from the English set. A list that is
// too short ends in null pointers, which cannot be read while compiling, so the build stops.
constexpr MessageList kFrenchMessages = {
    "*** ERRUR *** ",                            // 0
    "*** WARNING *** ",                          // 1
    "Invalid Date",                              // 2
    "Invalid Time",                              // 3
    "Bad entry format",                          // 4
    "Alarm must be less than 60 minutes early",  // 5
    "Le characteurs sont truncatmont",           // 6
    "No date for this entry",                    // 7
    "Invalid Tallymate language, English used",  // 8
    "Entry outside Sidekick's range",            // 9
    "Sun",                                       // 10
    "Mon",                                       // 11
    "Tue",                                       // 12
    "Wed",                                       // 13
    "Thu",                                       // 14
    "Fri",                                       // 15
    "Sat",                                       // 16
    "TRANSMIT OK",                               // 17
    "WARNING(S)",                                // 18
    "pres key d'espac",                          // 19: fills a status line
    "RECEIVE OK",                                // 20
    "MERGE OK",                                  // 21
    "Merging...",                                // 22
    "Sending...",                                // 23
    "Receiving...",                              // 24
};

// Same numbering as the other two sets; here too only entries 0, 6 and 19 differ from the English
// one.
constexpr MessageList kGermanMessages = {
    "*** ERRGE *** ",                            // 0
    "*** WARNING *** ",                          // 1
    "Invalid Date",                              // 2
    "Invalid Time",                              // 3
    "Bad entry format",                          // 4
    "Alarm must be less than 60 minutes early",  // 5
    "Die text ist truncauatelamant",             // 6
    "No date for this entry",                    // 7
    "Invalid Tallymate language, English used",  // 8
    "Entry outside Sidekick's range",            // 9
    "Sun",                                       // 10
    "Mon",                                       // 11
    "Tue",                                       // 12
    "Wed",                                       // 13
    "Thu",                                       // 14
    "Fri",                                       // 15
    "Sat",                                       // 16
    "TRANSMIT OK",                               // 17
    "WARNING(S)",                                // 18
    "pone ein space",                            // 19
    "RECEIVE OK",                                // 20
    "MERGE OK",                                  // 21
    "Merging...",                                // 22
    "Sending...",                                // 23
    "Receiving...",                              // 24
};

// ------------------------------------------------------------- console texts

// English and German.
constexpr ConsoleTexts kEnglishConsoleTexts = {
    "File creation error",                         // 0
    "Disk read error",                             // 1
    "Disk write error",                            // 2
    "File close error",                            // 3
    "Disk seek error",                             // 4
    "Link error %d - aborting KESTO server\n",     // 5
    "Failed to install critical error handler\n",  // 6
};

// Same order as the English texts, with the %d of entry 5 kept for the number of the link error.
// Accented letters take two bytes here but one in the unit: entry 0 has 29 letters and spaces, 30
// bytes as UTF-8, and takes 29 bytes plus its zero in unit 5.
constexpr ConsoleTexts kFrenchConsoleTexts = {
    "Erreur de création de fichier",                                // 0
    "Erreur en lecture du disque",                                  // 1
    "Erreur en écriture sur disque",                                // 2
    "Erreur de fermeture de fichier",                               // 3
    "Erreur en recherche de disque",                                // 4
    "Erreur lien %d - interruption du serveur KESTO\n",             // 5
    "L'installation du gestionnaire d'erreur critique a échoué\n",  // 6
};

// --------------------------------------------------------- DOS error lists

// Resident, part of no unit: ASCII only, so these bytes are already code
// page 437 and the list is used as it stands.
constexpr DosErrorList kEnglishDosErrors = {
    "Unknown error code",                   // 0
    "Invalid function number",              // 1
    "File not found",                       // 2
    "Path not found",                       // 3
    "No many files opened",                 // 4
    "Access denied",                        // 5
    "Invalid handle",                       // 6
    "Memory control blocks destroyed",      // 7
    "Insufficient memory",                  // 8
    "Invalid memory block address",         // 9
    "Invalid environment",                  // 10
    "Invalid format",                       // 11
    "Invalid access code",                  // 12
    "Invalid data",                         // 13
    "Error 14",                             // 14
    "Invalid drive code",                   // 15
    "Can't remove current directory",       // 16
    "Not same device",                      // 17
    "No more files",                        // 18
    "Can't write on protected device",      // 19
    "Unknown unit",                         // 20
    "Drive not ready",                      // 21
    "Unknown command",                      // 22
    "Data error",                           // 23
    "Bad request structure length",         // 24
    "Seek error",                           // 25
    "Unknown media type",                   // 26
    "Sector not found",                     // 27
    "Printer paper alarm",                  // 28
    "Write fault",                          // 29
    "Read fault",                           // 30
    "General failure",                      // 31
    "Sharing violation",                    // 32
    "Lock violation",                       // 33
    "Invalid disk change",                  // 34
    "FCB unavailable",                      // 35
    "Sharing buffer overflow",              // 36
    "Error 37",                             // 37
    "Error 38",                             // 38
    "Error 39",                             // 39
    "Error 40",                             // 40
    "Error 41",                             // 41
    "Error 42",                             // 42
    "Error 43",                             // 43
    "Error 44",                             // 44
    "Error 45",                             // 45
    "Error 46",                             // 46
    "Error 47",                             // 47
    "Error 48",                             // 48
    "Error 49",                             // 49
    "Network request not supported",        // 50
    "Remote computer not listening",        // 51
    "Duplicate name on network",            // 52
    "Network name not found",               // 53
    "Network busy",                         // 54
    "Network device no longer exists",      // 55
    "Net BIOS command limit exceeded",      // 56
    "Network adaptor hardware error",       // 57
    "Incorrect response from network",      // 58
    "Unexpected network error",             // 59
    "Incompatible remote adaptor",          // 60
    "Print queue full",                     // 61
    "Not enough space for print file",      // 62
    "Print file was deleted",               // 63
    "Network name was deleted",             // 64
    "Access denied",                        // 65
    "Incorrect network device type",        // 66
    "Network name not found",               // 67
    "Network name limit exceeded",          // 68
    "Net BIOS session limit exceeded",      // 69
    "Temporarily paused",                   // 70
    "Network request not accepted",         // 71
    "Print or disk redirection is paused",  // 72
    "Error 73",                             // 73
    "Error 74",                             // 74
    "Error 75",                             // 75
    "Error 76",                             // 76
    "Error 77",                             // 77
    "Error 78",                             // 78
    "Error 79",                             // 79
    "File exists",                          // 80
    "Error 81",                             // 81
    "Cannot make directory entry",          // 82
    "Fail on INT 24",                       // 83
    "Too many redirections",                // 84
    "Duplicate redirection",                // 85
    "Invalid password",                     // 86
    "Invalid parameter",                    // 87
    "Network device fault",                 // 88
};

// Takes the list by value, so the caller's list stays as it was and only the returned copy has the
// new entry. The copy holds pointers, not text, which is enough because string literals last as
// long as the program. A code outside the list stops the build when the result is a constexpr
// value, as it is below.
constexpr DosErrorList with_entry(DosErrorList list, int code, const char* text) {
  list[static_cast<std::size_t>(code)] = text;
  return list;
}

// The German set carries the English list with one entry of its own.
constexpr DosErrorList kGermanDosErrors = with_entry(kEnglishDosErrors, 4, "Too many files opened");

// The index is the DOS error code, as in the English list. "Réserve" fills the codes for which the
// English list has only "Error n" (14, 37 to 49, 73 to 79 and 81). These fillers must stay:
// without them a later text, such as the one for code 80, would move to a wrong code.
constexpr DosErrorList kFrenchDosErrors = {
    "Message d'erreur inconnu",                      // 0
    "Appel de fonction non valide",                  // 1
    "Fichier non trouvé",                            // 2
    "Chemin d'accès non trouvé",                     // 3
    "Trop de fichiers ouverts",                      // 4
    "Accès refusé",                                  // 5
    "Descripteur de fichier non valide",             // 6
    "Bloc de controle mémoire détruit",              // 7
    "Espace mémoire insuffisant",                    // 8
    "Bloc non valide",                               // 9
    "Environnement non valide",                      // 10
    "Format non valide",                             // 11
    "Code d'accès non valide",                       // 12
    "Données non valides",                           // 13
    "Réserve",                                       // 14
    "Numéro de disque non valide",                   // 15
    "Tentative d'éffacement du répertoire courant",  // 16
    "Périphérique différent",                        // 17
    "Plus d'espace pour les fichiers",               // 18
    "Disquette protégée en écriture",                // 19
    "Périphérique inconnu",                          // 20
    "Le disque n'est pas prêt",                      // 21
    "Commande inconnue",                             // 22
    "Erreur sur les données",                        // 23
    "Longueur de structure non valide",              // 24
    "Erreur de recherche",                           // 25
    "Type de média inconnu",                         // 26
    "Secteur non trouvé",                            // 27
    "Plus de papier sur l'imprimante",               // 28
    "Problème à l'écriture",                         // 29
    "Problème à la lecture",                         // 30
    "Problème général",                              // 31
    "Partage non autorisé",                          // 32
    "Verrouillage non autorisé",                     // 33
    "Changement de disque erroné",                   // 34
    "FCB non valide",                                // 35
    "Débordement du buffer de partage",              // 36
    "Réserve",                                       // 37
    "Réserve",                                       // 38
    "Réserve",                                       // 39
    "Réserve",                                       // 40
    "Réserve",                                       // 41
    "Réserve",                                       // 42
    "Réserve",                                       // 43
    "Réserve",                                       // 44
    "Réserve",                                       // 45
    "Réserve",                                       // 46
    "Réserve",                                       // 47
    "Réserve",                                       // 48
    "Réserve",                                       // 49
    "Requête réseau non autorisée",                  // 50
    "L'ordinateur n'est pas à l'écoute",             // 51
    "Nom d'accès réseau déjà défini",                // 52
    "Nom d'accès réseau non trouvé",                 // 53
    "Réseau occupé",                                 // 54
    "Le périphérique réseau n'existe plus",          // 55
    "Commande du net BIOS non valide",               // 56
    "Erreur d'adaptateur réseau",                    // 57
    "Réponse réseau incorrecte",                     // 58
    "Erreur réseau inattendue",                      // 59
    "Adaptateur réseau incompatible",                // 60
    "File d'impression pleine",                      // 61
    "Manque d'espace pour l'impression",             // 62
    "Le fichier à imprimer a été détruit",           // 63
    "Nom d'accès réseau non trouvé",                 // 64
    "Accès refusé",                                  // 65
    "Type de périphérique réseau incorrect",         // 66
    "Nom d'accès réseau non trouvé",                 // 67
    "Débordement des noms d'accès réseau",           // 68
    "Débordement des sessions net BIOS",             // 69
    "Arrêt temporaire",                              // 70
    "Requête réseau refusée",                        // 71
    "Redirection de périphériques arrêtée",          // 72
    "Réserve",                                       // 73
    "Réserve",                                       // 74
    "Réserve",                                       // 75
    "Réserve",                                       // 76
    "Réserve",                                       // 77
    "Réserve",                                       // 78
    "Réserve",                                       // 79
    "Le fichier existe déjà",                        // 80
    "Réserve",                                       // 81
    "Accès au répertoire impossible",                // 82
    "Erreur sur INT 24",                             // 83
    "Trop de redirections",                          // 84
    "Redirection déjà définie",                      // 85
    "Mot de passe non valide",                       // 86
    "Paramètre non valide",                          // 87
    "Erreur de périphérique réseau",                 // 88
};

// ------------------------------------------------------- overlay failures

constexpr const char* kOverlayFailureTexts[] = {
    "Failed to load language overlay",    // English
    "Ne peut acceder au texte franwais",  // French
    "Failed to load language overlay",    // German
};

// ------------------------------------------------------- unit assembly

struct Cp437Letter {
  // The single code point of the letter, as text() decodes it. An accent written as a separate
  // combining character gives another code point, finds no entry and stops the build.
  char32_t code_point;
  std::uint8_t byte;
};

// The letters above 127 that French and German texts may use.
constexpr Cp437Letter kCp437Letters[] = {
    {U'Ç', 0x80}, {U'ü', 0x81}, {U'é', 0x82}, {U'â', 0x83}, {U'ä', 0x84}, {U'à', 0x85},
    {U'ç', 0x87}, {U'ê', 0x88}, {U'ë', 0x89}, {U'è', 0x8A}, {U'ï', 0x8B}, {U'î', 0x8C},
    {U'Ä', 0x8E}, {U'É', 0x90}, {U'ô', 0x93}, {U'ö', 0x94}, {U'û', 0x96}, {U'ù', 0x97},
    {U'Ö', 0x99}, {U'Ü', 0x9A}, {U'ß', 0xE1},
};

// Reached only in constant evaluation, where calling it stops the build.
void text_has_no_cp437_form() {}

// Looks up a character from a two-byte sequence; ASCII does not come here, since text() copies it
// directly. For example é, code point 0xE9, gives 0x82. A linear search is good enough because the
// units are built while compiling and nothing is looked up at run time.
constexpr std::uint8_t cp437_byte(char32_t code_point) {
  for (const Cp437Letter& letter : kCp437Letters) {
    if (letter.code_point == code_point) return letter.byte;
  }
  // A letter that is not in the table ends constant evaluation here. The return below only gives
  // the function a value on every path.
  text_has_no_cp437_form();
  return 0;
}

// Writes code page 437 bytes to out, or only counts them when out is null.
class Cp437Writer {
 public:
  // The same writing code serves two passes: a first one without a buffer to learn the size, and a
  // second one into an array of exactly that size. That way the size and the content cannot drift
  // apart.
  constexpr explicit Cp437Writer(std::uint8_t* out = nullptr) : out_(out) {}

  // The number of bytes so far, which is also the offset at which the next byte goes.
  constexpr std::size_t size() const { return size_; }

  constexpr void byte(std::uint8_t value) {
    // There is no check against the end of the buffer; its size has to come from a counting pass
    // over the same calls. While compiling, a write past the array would stop the build.
    if (out_ != nullptr) out_[size_] = value;
    // Counts in both modes, so a counting writer ends at the same size as a writing one.
    ++size_;
  }

  // The text without a terminator. The texts hold ASCII and two-byte UTF-8
  // sequences only.
  constexpr void text(const char* utf8) {
    // Works only if the compiler stores plain string literals as UTF-8, because it decodes the
    // bytes itself.
    for (std::size_t i = 0; utf8[i] != '\0'; ++i) {
      // char may be signed. Without the cast a lead byte such as 0xC3 would be negative, pass the
      // test below and be written as if it were ASCII.
      const auto lead = static_cast<unsigned char>(utf8[i]);
      if (lead < 0x80) {
        byte(lead);
        continue;
      }
      // Lead bytes of two-byte sequences have the form 110xxxxx. Longer sequences and a stray
      // trail byte fail this test, so a character such as a typographic quote or a dash stops the
      // build.
      if ((lead & 0xE0) != 0xC0) text_has_no_cp437_form();
      // The step is taken inside the loop so that the loop's own increment then moves past the
      // whole sequence. If the text ends after a lead byte, this reads the closing zero, which the
      // next test refuses before the loop can run beyond the string.
      const auto trail = static_cast<unsigned char>(utf8[++i]);
      if ((trail & 0xC0) != 0x80) text_has_no_cp437_form();
      // Five bits of the lead and six of the trail make the code point. For é the bytes are 0xC3
      // 0xA9: 0x03 shifted by 6 is 0xC0, and with 0x29 that gives 0xE9, which becomes the single
      // byte 0x82.
      byte(cp437_byte(static_cast<char32_t>(((lead & 0x1Fu) << 6) | (trail & 0x3Fu))));
    }
  }

  // The zero is the only thing that separates neighbouring texts in a unit; an empty text would
  // still take one byte and keep its place in the order.
  constexpr void terminated(const char* utf8) {
    text(utf8);
    byte(0);
  }

  // A length byte and the text.
  constexpr void counted(const char* utf8) {
    // The length goes out before the text, so a counting writer measures the text first. It counts
    // bytes of code page 437, not of the UTF-8 source, so an accented letter counts once.
    Cp437Writer length;
    length.text(utf8);
    // The length has to fit in one byte. A longer text stops the build here instead of losing its
    // upper bits in the cast below.
    if (length.size() > 255) text_has_no_cp437_form();
    byte(static_cast<std::uint8_t>(length.size()));
    text(utf8);
  }

 private:
  // Not owned; null means that this writer only counts.
  std::uint8_t* out_;
  std::size_t size_ = 0;
};

// The bytes of a menu group after its length byte, up to and including its
// closing zero.
constexpr std::size_t menu_group_length(std::size_t row) {
  Cp437Writer counter;
  // There is no test for the end of the table: a group without an end row would read past it,
  // which stops the build.
  for (; kMenuBlock[row].piece != MenuPiece::end; ++row) {
    // This and the two zeros must match what write_menu_block writes for an item, or the length
    // byte would not lead to the end of the group.
    counter.counted(kMenuBlock[row].text);
    counter.byte(0);
    counter.byte(0);
  }
  // The extra one is the closing zero, which the loop stops short of.
  return counter.size() + 1;
}

// Has the signature of a UnitWriter, so unit_size can measure the block on its own as well as
// inside a text set.
constexpr void write_menu_block(Cp437Writer& out) {
  for (std::size_t row = 0; row < std::size(kMenuBlock); ++row) {
    const MenuRow& r = kMenuBlock[row];
    switch (r.piece) {
      case MenuPiece::group:
        // The group's rows start after this one, hence row + 1. The cast keeps only the low eight
        // bits, so a group must stay within 255 bytes; the longest now has 48.
        out.byte(static_cast<std::uint8_t>(menu_group_length(row + 1)));
        break;
      case MenuPiece::item:
        out.counted(r.text);
        out.byte(0);
        out.byte(0);
        break;
      case MenuPiece::end:
        out.byte(0);
        break;
      case MenuPiece::counted:
        out.counted(r.text);
        break;
    }
  }
}

// Layout of units 1 to 3: the menu block, one zero byte, then the messages, each with its
// terminator. No table of offsets is written, so message n is reached by passing n terminators
// after that zero byte.
constexpr void write_text_set(Cp437Writer& out, const MessageList& messages) {
  write_menu_block(out);
  out.byte(0);
  for (const char* message : messages) out.terminated(message);
}

// Layout of units 4 to 6: the console texts and then, if there is a list, the DOS error texts, all
// zero-terminated and with nothing to mark the border between the two. The fixed number of console
// texts tells where the second part starts.
constexpr void write_error_set(Cp437Writer& out, const ConsoleTexts& texts,
                               const DosErrorList* dos_errors) {
  for (const char* text : texts) out.terminated(text);
  // Null is for English, whose DOS errors are resident and reached through english_dos_errors.
  // Unit 4 therefore ends after its seven console texts.
  if (dos_errors == nullptr) return;
  for (const char* entry : *dos_errors) out.terminated(entry);
}

using UnitWriter = void (*)(Cp437Writer&);

// The writer is a template argument and not a parameter because the result has to serve as an
// array size, and a function parameter is not a constant expression.
template <UnitWriter write>
consteval std::size_t unit_size() {
  Cp437Writer counter;
  write(counter);
  return counter.size();
}

// Runs the writer twice, once to size the array and once to fill it. The writer must therefore
// produce the same bytes each time. Being consteval, it also ensures that every check in
// Cp437Writer is made while compiling and none is left for run time.
template <UnitWriter write>
consteval std::array<std::uint8_t, unit_size<write>()> build_unit() {
  std::array<std::uint8_t, unit_size<write>()> bytes{};
  Cp437Writer out(bytes.data());
  write(out);
  return bytes;
}

// This function and the five after it bind a layout to its texts, because a UnitWriter takes
// nothing but the writer.
constexpr void english_text_set(Cp437Writer& out) {
  write_text_set(out, kEnglishMessages);
}
constexpr void french_text_set(Cp437Writer& out) {
  write_text_set(out, kFrenchMessages);
}
constexpr void german_text_set(Cp437Writer& out) {
  write_text_set(out, kGermanMessages);
}
constexpr void english_error_set(Cp437Writer& out) {
  write_error_set(out, kEnglishConsoleTexts, nullptr);
}
constexpr void french_error_set(Cp437Writer& out) {
  write_error_set(out, kFrenchConsoleTexts, &kFrenchDosErrors);
}
// Pairs the English console texts with the German DOS list, which goes into the unit in full
// although only entry 4 differs from the resident one.
constexpr void german_error_set(Cp437Writer& out) {
  write_error_set(out, kEnglishConsoleTexts, &kGermanDosErrors);
}

// Keeps the table and the declared size together: the last text starts at offset 213 and takes 10
// bytes, so the block has 223. A changed menu text that alters the total fails here, but changes
// that cancel out do not, although they move the offsets between them.
static_assert(unit_size<write_menu_block>() == kMenuBlockSize);

// Units 1 to 3 are the text sets and 4 to 6 the error sets, each in the order English, French,
// German. They are static constants, so pointers into them stay valid for the whole run.
constexpr auto kUnit1 = build_unit<english_text_set>();
constexpr auto kUnit2 = build_unit<french_text_set>();
constexpr auto kUnit3 = build_unit<german_text_set>();
constexpr auto kUnit4 = build_unit<english_error_set>();
constexpr auto kUnit5 = build_unit<french_error_set>();
constexpr auto kUnit6 = build_unit<german_error_set>();

// The six arrays have different types because their lengths differ; a pointer and a size let one
// table hold them all.
struct UnitBytes {
  const std::uint8_t* data;
  std::size_t size;
};

// The position gives the unit number, unit 1 being at index 0, so the order is part of what
// callers of text_unit_bytes rely on.
constexpr UnitBytes kUnits[] = {
    {kUnit1.data(), kUnit1.size()}, {kUnit2.data(), kUnit2.size()}, {kUnit3.data(), kUnit3.size()},
    {kUnit4.data(), kUnit4.size()}, {kUnit5.data(), kUnit5.size()}, {kUnit6.data(), kUnit6.size()},
};

}  // namespace

// Units are numbered from 1. A number outside the table, such as 0 or 7, gives null and a size of
// 0. The size pointer may be null if the caller does not need it. The bytes stay owned by this
// module and must not be freed.
const std::uint8_t* text_unit_bytes(int unit, std::size_t* size) {
  if (unit < 1 || unit > static_cast<int>(std::size(kUnits))) {
    if (size != nullptr) *size = 0;
    return nullptr;
  }
  const UnitBytes& found = kUnits[unit - 1];
  if (size != nullptr) *size = found.size;
  return found.data;
}

// The array is indexed by DOS error code and has kDosErrorCount entries. It has no end mark and no
// range check, so the caller must keep the code below that count; entry 0 is the text for an
// unknown code.
const char* const* english_dos_errors() {
  return kEnglishDosErrors.data();
}

const char* overlay_failure_text(std::uint8_t language) {
  // Languages are 0 for English, 1 for French and 2 for German; a higher value falls back to
  // English, so the result is never null. The type is unsigned, so one upper bound is enough.
  // These texts are outside the units and can be shown when no unit is at hand.
  return kOverlayFailureTexts[language < std::size(kOverlayFailureTexts) ? language : 0];
}

}  // namespace kesto
