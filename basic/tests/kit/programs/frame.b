REM The frame of a utility: prologue, procedures, TRY blocks and exit codes.
OPTION PRIV 5

SUB MAIN
    IF VAL(SYSENV$(1017, "ovwm")) AND VAL(SYSENV$(36)) = 0 THEN A$ = SYSENV$(36, "-1")
    IF LCASE$(CMDARG$(1)) = "--help" OR LCASE$(CMDARG$(1)) = "-h" THEN QUIT "help frame"
    IF LCASE$(CMDARG$(1)) = "--version" OR LCASE$(CMDARG$(1)) = "-v" THEN
        PRINT "frame 26.04.02 - Ovrin utility programs"
        END 0
    ENDIF
    W$ = CMDARG$(1)
    IF W$ = "ARGS" THEN
        PRINT "args"; CMDARGS
        FOR I% = 1 TO CMDARGS
            PRINT "["; CMDARG$(I%); "]"
        NEXT I%
    ENDIF
    IF W$ = "PROCS" THEN
        ON ERROR GOTO TRAPPED
        CALL INNER
        PRINT "back in "; PROCEDURE$
        OPEN #NEXTFILE, "missing.txt", STREAM, READ
    ENDIF
    IF W$ = "FAIL" THEN
        CALL FAILING
    ENDIF
    IF W$ = "TRY" THEN
        TRY
            CALL GUARDED
        CATCH N%
            PRINT "outer caught"; N%
        END TRY
    ENDIF
    IF W$ = "EXIT" THEN
        END VAL(CMDARG$(2))
    ENDIF
    IF W$ = "CURSES" THEN
        PRINT "curses "; SYSENV$(36)
    ENDIF
    END 0
TRAPPED:
    PRINT "trapped"; ERR; "in "; PROCEDURE$; " line"; ERP
    END 0
END SUB

SUB INNER
    PRINT "in "; PROCEDURE$
END SUB

SUB FAILING
    OPEN #NEXTFILE, "missing.txt", STREAM, READ
END SUB

SUB GUARDED
    TRY
        OPEN #NEXTFILE, "missing.txt", STREAM, READ
    CATCH N%
        IF N% <> 30 THEN THROW N%
        PRINT "caught"; N%
    END TRY
    TRY
        PRINT "nothing to catch"
    CATCH N%
        THROW N%
    END TRY
    TRY
        OPEN #300, "missing.txt", STREAM, READ
    CATCH N%
        IF N% <> 30 THEN THROW N%
        PRINT "caught"; N%
    END TRY
END SUB
