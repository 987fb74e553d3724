REM fieldplan: one command on one described ISAM file. It creates the file from a record and an
REM index specification, adds or deletes an index, empties it, describes an existing ISAM file
REM that has none, or shows, checks, repairs or rebuilds it with dcheck.
$INCLUDE "fileinfo.b"
$INCLUDE "isamnames.b"

FILE$ = ""
CMD$ = ""
RECORD$ = ""
INDEX$ = ""
P% = 0
DIM FI AS FILEINFO
S1$ = ""

IF VAL(SYSENV$(1017, "ovwm")) AND VAL(SYSENV$(36)) = 0 THEN A$ = SYSENV$(36, "-1")
IF LCASE$(CMDARG$(1)) = "--help" OR LCASE$(CMDARG$(1)) = "-h" THEN QUIT "help create"
IF LCASE$(CMDARG$(1)) = "--version" OR LCASE$(CMDARG$(1)) = "-v" THEN
    PRINT "creatfieldplane 26.01.15 - Ovrin utility programs"
    END 0
ENDIF
IF VAL(SYSENV$(5)) < 1 THEN
    PRINT "Insufficent privilege"
    END 1
ENDIF
IF CMDARGS < 1 THEN
    PRINT "File name missing"
    END 1
ENDIF
IF CMDARGS < 2 THEN
    PRINT "Command missing"
    END 1
ENDIF
FILE$ = LCASE$(CMDARG$(1))
CMD$ = LCASE$(CMDARG$(2))
IF RIGHT$(FILE$, LEN(FILE$) - 1) = ":@" THEN
    PRINT "Access to files outside of Ovrin environment is forbidden"
    END 12
ENDIF
IF RSCH(LEN(FILE$), FILE$, ".") = LEN(FILE$) - 3 AND RIGHT$(FILE$, LEN(FILE$) - 3) = DATAEXT$ THEN
    FILE$ = LEFT$(FILE$, LEN(FILE$) - 4)
ENDIF
FI = FINDFILE(FILE$)
IF CMD$ = "create" THEN
    CALL ARGUMENTS(6)
    CALL EXPECTED(3, "record")
    RECORD$ = ARGUMENT$(4)
    CALL EXPECTED(5, "index")
    INDEX$ = ARGUMENT$(6)
    ISAM CREATE FILE$, RECORD$, INDEX$
ELSEIF CMD$ = "index" THEN
    CALL ARGUMENTS(4)
    CALL CHECK_CISAM(FILE$, FI)
    INDEX$ = ARGUMENT$(4)
    OPEN #1, FILE$, ISAM, READWRITE, 256
    S1$ = LCASE$(CMDARG$(3))
    IF S1$ = "add" THEN
        ISAM INDEX ADD #1, INDEX$
    ELSEIF S1$ = "delete" THEN
        IF NOT NBR(INDEX$) OR VAL(INDEX$) < 1 OR VAL(INDEX$) > 32 THEN
            PRINT USING "'e: Index number must be >= 1 and <= 32", CMDARG$(0)
            END 17
        ENDIF
        ISAM INDEX DELETE #1, INT@(VAL(INDEX$))
    ELSE
        CALL USAGE(12)
    ENDIF
    CLOSE #1
ELSEIF CMD$ = "clear" THEN
    CALL ARGUMENTS(2)
    CALL CHECK_CISAM(FILE$, FI)
    TRUNCATE FILE$
ELSEIF CMD$ = "import" THEN
    CALL ARGUMENTS(2)
    REM CREATE_DESCRIPTION(FILE$, FI), inline
    F$ = FILE$
    CALL SPLITNAME(F$, D$)
    FI = FINDFILE(F$ + D$)
    IF FI.FTYPE% <> 0 THEN
        PRINT "File " + LINUXFILE$(F$ + ".dsc" + D$) + " already exists"
        END 0
    ENDIF
    R = 0
    CALL OPENSTRUCTURE(1, F$ + D$)
    LINPUT #1, S1$
    IF ISSTRUCTURE%(S1$, F$ + D$) THEN
        LINPUT #1, S1$
        R = RECORDLENGTH(S1$)
    ELSEIF LEFT$(S1$, 5) = "ERROR" THEN
        PRINT S1$
    ENDIF
    IF R > 0 THEN
        OPEN #2, F$ + ".dsc" + D$, STREAM, WRITE, 256 + 64
        S1$ = "DONNEES" + CHR$(9) + "POSITION" + CHR$(9) + "INI" + CHR$(9) + "TAILLE" + CHR$(9) + "TYPE" + CHR$(9) + "CONTENU"
        PRINT #2, S1$
        PRINT S1$
        S1$ = "REC" + CHR$(9) + "0" + CHR$(9) + STR$(R) + CHR$(9) + "CHAR"
        PRINT #2, S1$
        PRINT S1$
        CLOSE #2
    ELSEIF R = 0 THEN
        PRINT "dcheck did not find " + F$ + ". Did you forgot to surround its name between \" ?"
    ENDIF
    CLOSE #1
    TRY
        OPEN #1, F$ + D$, ISAM, READ, 256
        CLOSE #1
    CATCH N%
        PRINT F$ + " is not a C-ISAM"
    END TRY
ELSEIF CMD$ = "info" THEN
    CALL ARGUMENTS(2)
    CALL DCHECK("-h ")
ELSEIF CMD$ = "check" THEN
    CALL ARGUMENTS(2)
    CALL DCHECK("")
ELSEIF CMD$ = "repair" THEN
    CALL ARGUMENTS(2)
    CALL DCHECK("-f ")
ELSEIF CMD$ = "rebuild" THEN
    CALL ARGUMENTS(2)
    CALL DCHECK("-b ")
ELSE
    PRINT USING "'e: Unknown command 'e", CMDARG$(0), CMD$
    END 12
ENDIF
END 0

SUB ARGUMENTS(N%)
    IF CMDARGS <> N% THEN
        PRINT USING "'e: # arguments expected, # found.", CMDARG$(0), N%, CMDARGS
        END 16
    ENDIF
END SUB

SUB EXPECTED(POS%, WORD$)
    IF LCASE$(CMDARG$(POS%)) <> WORD$ THEN
        PRINT USING "'e: Expected word 'e at position #.", CMDARG$(0), WORD$, POS%
        END 14
    ENDIF
END SUB

FUNCTION ARGUMENT$(POS%)
    IF CMDARG$(POS%) = "" THEN
        PRINT USING "'e: Unexpected empty string at position #.", CMDARG$(0), POS%
        END 15
    ENDIF
    ARGUMENT$ = CMDARG$(POS%)
END FUNCTION

SUB CHECK_CISAM(NAME$, RECORD AS FILEINFO)
    IF RECORD.FTYPE% <> 1024 THEN
        PRINT NAME$ + " is not a C-ISAM imported file"
        END 12
    ENDIF
END SUB

REM dcheck with the option on the file, as one argument whatever its name holds; the program
REM ends with dcheck's status.
SUB DCHECK(OPTION$)
    CSI "shell dcheck " + OPTION$ + "-- " + SHELLARG$(LINUXFILE$(FILE$))
    END CSI_RETURN_CODE
END SUB
