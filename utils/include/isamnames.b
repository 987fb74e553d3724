REM What the utilities that run dcheck on ISAM files share: the data-file extension and the way a
REM value is put into a command line that a shell reads.
REM The setting is read under its own name, as the ISAM driver reads it: SYSENV$(17, ...) would
REM read the upper-cased name, which no account file sets.
FUNCTION DATAEXT$
    IF VAL(GETENV$("b_bkisam")) THEN DATAEXT$ = ".bkd" ELSE DATAEXT$ = ".dat"
END FUNCTION

REM Between single quotes, each quote inside closed, escaped and opened again, so that the value
REM reaches the program as one unchanged argument.
FUNCTION SHELLARG$(TEXT$)
    SHELLARG$ = "'" + REPLACE$(TEXT$, "'", "'\''") + "'"
END FUNCTION

REM dcheck's structure report of the file on the channel, read as UTF-8 lines ended by LF.
SUB OPENSTRUCTURE(CH%, NAME$)
    OPEN #CH%, "dcheck -h -- " + SHELLARG$(LINUXFILE$(NAME$)), PIPE, READ, 1024 + 64
END SUB

REM Whether the line opens the report on the file: its path, then " structure".
FUNCTION ISSTRUCTURE%(L$, NAME$)
    ISSTRUCTURE% = L$ = LINUXFILE$(NAME$) + " structure"
END FUNCTION

REM The record length of the report's line after the structure line; -1, with a message, for a
REM length the 16-bit numbers of a description cannot hold.
FUNCTION RECORDLENGTH(L$)
    R = VAL(RIGHT$(L$, SCH(1, L$, ":") + 2))
    IF R > 32767 THEN
        PRINT "Record length"; R; "is above 32767, no description written"
        R = -1
    ENDIF
    RECORDLENGTH = R
END FUNCTION

REM The drive part of a name (from its first ":" to the end) taken off into D$, then the
REM data-file extension when its first occurrence ends the name. A name of three characters has
REM no extension: SCH finds none (0), which must not pass for the position LEN - 3.
SUB SPLITNAME(F$, D$)
    D$ = ""
    P% = SCH(1, F$, ":")
    IF P% THEN
        D$ = RIGHT$(F$, P%)
        F$ = LEFT$(F$, P% - 1)
    ENDIF
    E% = SCH(1, F$, DATAEXT$)
    IF E% > 0 AND E% = LEN(F$) - 3 THEN F$ = LEFT$(F$, LEN(F$) - 4)
END SUB
