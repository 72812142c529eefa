// The browser render process; it gains its set-up with the embedded browser.
int main()
{
    return 0;
}
