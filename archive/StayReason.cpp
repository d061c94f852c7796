// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/StayReason.h"

#include <cerrno>

namespace snimkovna {

std::string stayReasonText(StayReason reason)
{
    switch (reason) {
    case StayReason::SameFileAlreadyArchived:
        return "v denní složce už je stejný snímek (bajt po bajtu shodný), kopii na kartě lze smazat";
    case StayReason::DifferentFileUnderName:
        return "v denní složce už je jiný soubor se stejným jménem";
    case StayReason::AlreadyInPlace:
        return "snímek už leží ve své denní složce";
    case StayReason::FileWhereFolderBelongs:
        return "místo datované složky stojí soubor";
    case StayReason::DatedFolderIsLink:
        return "datovaná složka je symbolický odkaz";
    case StayReason::FolderAcrossVolumes:
        return "složku nelze přesunout na jiný svazek";
    case StayReason::NotARegularFile:
        return "není to obyčejný soubor, na jiný svazek ho nelze přesunout";
    case StayReason::NoSpace:
        return "na archivačním disku není místo";
    case StayReason::IoError:
        return "chyba čtení nebo zápisu";
    case StayReason::VerifyFailed:
        return "kopie přečtená zpět z disku se neshodovala s originálem";
    case StayReason::AccessDenied:
        return "přístup odepřen";
    case StayReason::Vanished:
        return "soubor zmizel";
    case StayReason::SourceChanged:
        return "soubor se během kopírování změnil, do archivu se nic nezapsalo";
    case StayReason::CopiedButNotDeleted:
        return "je bezpečně v archivu, ale z karty ho nešlo smazat";
    case StayReason::DateOutOfRange:
        return "datum poslední změny je mimo roky 1980 až 2107";
    case StayReason::NoSafeRename:
        return "souborový systém neumí přesun bez rizika přepsání";
    case StayReason::CardWriteProtected:
        return "je bezpečně v archivu, ale karta je chráněná proti zápisu";
    case StayReason::Interrupted:
        return "přesouvání bylo přerušeno, snímek zůstal beze změny na místě";
    case StayReason::NotReached:
        return "přesouvání bylo přerušeno dřív, než na snímek přišla řada";
    case StayReason::StillBeingWritten:
        return "soubor má otevřený k zápisu jiný program, možná se ještě zapisuje";
    case StayReason::ChangedAfterArchiving:
        return "archiv má ověřenou kopii dřívější podoby snímku, změněná podoba zůstala na kartě";
    case StayReason::FileTooLargeForArchive:
        return "souborový systém archivačního disku neumí tak velké soubory";
    case StayReason::ArchiveReadOnly:
        return "archivační disk je připojený jen pro čtení";
    case StayReason::OutOfResources:
        return "systému nestačí prostředky (paměť nebo počet otevřených souborů)";
    case StayReason::NameNotAllowedOnArchive:
        return "souborový systém archivačního disku takové jméno souboru nedovoluje";
    case StayReason::FolderNameNotAllowedOnArchive:
        return "souborový systém archivačního disku nedovoluje jméno datované složky";
    case StayReason::ArchivedCardCopyGone:
        return "je bezpečně v archivu, z karty ho mezitím smazal jiný program";
    case StayReason::MovedByAnotherProgram:
        return "na kartě už není a v denní složce je soubor se stejným jménem, velikostí i datem, "
               "nejspíš ho přesunul jiný program";
    case StayReason::FileSizeLimitOfProcess:
        return "snímek je větší, než tomuto programu dovoluje omezení velikosti souboru (ulimit -f)";
    case StayReason::CardUnreachable:
        return "karta (složka fotoaparátu) už není dostupná";
    }
    return "neznámá chyba";
}

std::string stayReasonCode(StayReason reason)
{
    switch (reason) {
    case StayReason::SameFileAlreadyArchived: return "same-file-archived";
    case StayReason::DifferentFileUnderName: return "name-taken";
    case StayReason::AlreadyInPlace: return "already-in-place";
    case StayReason::FileWhereFolderBelongs: return "file-where-folder-belongs";
    case StayReason::DatedFolderIsLink: return "dated-folder-is-link";
    case StayReason::FolderAcrossVolumes: return "folder-across-volumes";
    case StayReason::NotARegularFile: return "not-a-regular-file";
    case StayReason::NoSpace: return "no-space";
    case StayReason::IoError: return "io-error";
    case StayReason::VerifyFailed: return "verify-failed";
    case StayReason::AccessDenied: return "access-denied";
    case StayReason::Vanished: return "vanished";
    case StayReason::SourceChanged: return "source-changed";
    case StayReason::CopiedButNotDeleted: return "copied-not-deleted";
    case StayReason::DateOutOfRange: return "date-out-of-range";
    case StayReason::NoSafeRename: return "no-safe-rename";
    case StayReason::CardWriteProtected: return "card-write-protected";
    case StayReason::Interrupted: return "interrupted";
    case StayReason::NotReached: return "not-reached";
    case StayReason::StillBeingWritten: return "still-being-written";
    case StayReason::ChangedAfterArchiving: return "changed-after-archiving";
    case StayReason::FileTooLargeForArchive: return "too-large-for-archive";
    case StayReason::ArchiveReadOnly: return "archive-read-only";
    case StayReason::OutOfResources: return "out-of-resources";
    case StayReason::NameNotAllowedOnArchive: return "name-not-allowed";
    case StayReason::FolderNameNotAllowedOnArchive: return "folder-name-not-allowed";
    case StayReason::ArchivedCardCopyGone: return "archived-card-copy-gone";
    case StayReason::MovedByAnotherProgram: return "moved-by-another-program";
    case StayReason::FileSizeLimitOfProcess: return "file-size-limit";
    case StayReason::CardUnreachable: return "card-unreachable";
    }
    return "unknown";
}

StayReason stayReasonForErrno(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return StayReason::NoSpace;
    case EFBIG:
        return StayReason::FileTooLargeForArchive;
    case EACCES:
    case EPERM:
        return StayReason::AccessDenied;
    case EROFS:
        return StayReason::ArchiveReadOnly;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return StayReason::OutOfResources;
    case EILSEQ:
        return StayReason::NameNotAllowedOnArchive;
    case ENOENT:
        return StayReason::Vanished;
    default:
        return StayReason::IoError;
    }
}

StayReason stayReasonForNewName(int error)
{
    switch (error) {
    case EINVAL:
    case EILSEQ:
        return StayReason::NameNotAllowedOnArchive;
    case ENOENT:  // the folder it was to go into went away
        return StayReason::IoError;
    default:
        return stayReasonForErrno(error);
    }
}

}  // namespace snimkovna
