// Stands in for an installed chrome.exe: only its version resource is read.
int wmain()
{
    return 0;
}
