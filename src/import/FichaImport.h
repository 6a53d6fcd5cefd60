#pragma once

// The table steps of one ficha, in the order the poll cycle calls them:
//   ReadProcessRecordValues, ReadVehicleOwnerValues, ReadItemCounts, WriteProcessRecord,
//   ImportValues, ImportPendencies, ImportBankGuides (1st commit point), ImportVehicle (2nd),
//   ImportOwner (3rd), AppendAccessHistory (4th).
// Every step throws (std::runtime_error or db::DbError) on what fails the ficha; the message names
// the column and the value.

#include "import/DeskDatabase.h"
#include "service/AnswerIndex.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::import
{

struct ItemCounts
{
    int values = 0;     // QTDE_VALOR
    int pendencies = 0; // QUANTIDADE
    int guides = 0;     // QTDE_TAXA
};

// What the process-record step settles for one ficha and hands on to the others.
struct FichaState
{
    std::string fichaNumber;   // LRFICHA of the ficha answer
    std::string processDate;   // "yyyymmdd"
    std::string processNumber; // decimal text
    std::string ownerCode;     // decimal text
    std::string candidateOwnerCode;
    std::string docSsp;  // DOCUMENTO_SSP
    std::string docDesp; // DOCUMENTO_DESP
    ItemCounts counts;
};

class FichaImporter
{
public:
    // groupFlagFile: Config/grupo_dravo.cfg; its presence is tested anew for each ficha.
    FichaImporter(db::DeskDatabase& desk, std::filesystem::path groupFlagFile);
    ~FichaImporter();

    bool GroupMode() const;

    // Step e: desk documents, candidate owner code (cdultimo), ficha number, process date and
    // number (server date, ULTIMO_PROCESSO_DIA), owner code; the ficha answer's process values.
    void ReadProcessRecordValues(const std::string& fichaAnswer);
    // Step f.
    void ReadVehicleOwnerValues(const std::string& fichaAnswer);
    // Step g.
    void ReadItemCounts(const std::string& fichaAnswer);
    // Step h: a new owner registered under a free code (see RegisterNewOwner); existence check with
    // the poll answer's ¿LRFICHAn¿, edit or new record, every column, post.
    void WriteProcessRecord(const std::string& pollAnswer, int itemNumber);
    // The same over the poll answer's index, which the cycle builds once for all its fichas.
    void WriteProcessRecord(const AnswerIndex& pollAnswer, int itemNumber);
    // Step i.
    void ImportValues();
    void ImportPendencies();
    // Step j: bank guides in group mode; the first commit point in both modes.
    void ImportBankGuides();
    // Steps k and l, each ending with its commit point.
    void ImportVehicle();
    void ImportOwner();
    // Step m, ending with the fourth commit point.
    void AppendAccessHistory();

    // Asked before every item of the item steps; when it says yes, the step throws RequestCancelled
    // and the ficha is left as a failure would leave it (the service offers it again).
    std::function<bool()> stopRequested;

    const FichaState& state() const { return state_; }
    // The store of the ficha's process in group mode (CDLOJA's name of its ¿LRLOJA¿), looked up by
    // its access-history step; empty when there is none.
    const std::string& storeName() const { return storeName_; }

private:
    struct Values; // the texts read from the ficha answer
    void WriteProcessRecordOffered(int itemNumber, const std::string& offered);
    void AddHistoryLine(db::Field& history); // LAHISTORICO: its first line, or one more
    // A new owner inserted under the first code free (from the candidate on), which becomes the
    // ficha's owner code; the owner step later finds it by its CPF/CNPJ and updates it.
    void RegisterNewOwner();
    void LookUpStoreName();
    bool newOwner_ = false;        // no owner of the ficha's CPF/CNPJ was found when the ficha was read
    bool ownerRegistered_ = false; // RegisterNewOwner inserted this ficha's owner
    db::DeskDatabase& desk_;
    std::filesystem::path groupFlagFile_;
    FichaState state_;
    std::string storeName_;
    // The ficha answer, indexed once: its several hundred keys are each read with one probe.
    AnswerIndex fichaAnswer_;
    // The index of a text passed to a reading step: fichaAnswer_ when it is that answer (as in a cycle).
    const AnswerIndex& IndexFor(const std::string& answer, std::optional<AnswerIndex>& other) const;
    std::unique_ptr<Values> values_;
};

} // namespace vantrel::import
