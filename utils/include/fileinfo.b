REM The file information record, the function that fills it and the usage error: one include
REM shared by the utilities that look files up.
TYPE FILEINFO
    FILE$
    SIZE
    FDAYS
    FSECONDS
    FTYPE%
    PROT%
    OWNER%
    RLEN
    KLEN%
    SYMLINK%
    LINUX$
    LREAL$
    OREAL$
END TYPE

FUNCTION FINDFILE(NAME$) AS FILEINFO
    DIM F AS FILEINFO
    F.FILE$ = NAME$
    CALL FIND_FILE_EX(F.FILE$, F.SIZE, F.FDAYS, F.FSECONDS, F.FTYPE%, F.PROT%, F.OWNER%, F.RLEN, F.KLEN%, F.SYMLINK%, F.LINUX$, F.LREAL$, F.OREAL$)
    FINDFILE = F
END FUNCTION

SUB USAGE(CODE%)
    PRINT CMDARG$(0); ": Syntax error."
    END CODE%
END SUB
