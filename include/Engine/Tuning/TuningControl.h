// The tree of named tuning values (colours, speeds, distances, switches) that sets the
// look and motion of the scene. Values are addressed by dotted names such as
// "Water.Bump.TexCoordDispl1.X"; reading a missing name creates it, so code can bind a
// value before the values file mentions it. Single-threaded: the main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// wingdi.h defines GetCValue as a macro (a CMYK channel), which would rewrite the
// member function of that name in files that include windows.h first.
#ifdef GetCValue
#undef GetCValue
#endif

class TuningControl
{
public:
    using Parts = std::vector<std::string>;

    enum ValueType
    {
        kTypeFloat = 0,
        kTypeInt = 1,
        kTypeBool = 2
    };

    // The most parts a value's dotted name may have. The names code binds have two to
    // five ("Water.Bump.TexCoordDispl1.X", "Lights.<name>.Color.r"); the tree's walks
    // (saving, showing, the destructor) recurse once per part and stay shallow.
    static constexpr std::size_t kDeepestName = 32;

    // The resource the shipped values file is embedded as.
    static constexpr const char* kControlFileType = "CONTROLFILE";
    static constexpr std::uint16_t kControlFileId = 108;

    class CLeaf;

    class CChangeHandler
    {
    public:
        virtual ~CChangeHandler() = default;
        virtual void OnValueChanged(const std::string& name, const float& value) = 0;
    };

    struct CLabel
    {
        std::string name;
        float value = 0.0f;
    };

    // What a leaf's values may be and how they are edited and saved.
    class CAttributes
    {
    public:
        void Reset() { *this = CAttributes(); }
        // Integer leaves step by at least 1; switches step by exactly 1.
        void ApplyTypeLimits();

        int m_StepExponent = 0;       // the editor's step is 10^m_StepExponent
        int m_PrecisionExponent = -5; // values closer than 0.5 * 10^this are equal
        float m_Maximum = 0.0f;
        bool m_bHasMaximum = false;
        float m_Minimum = 0.0f;
        bool m_bHasMinimum = false;
        std::vector<CLabel> m_Labels;
        int m_ValueType = kTypeFloat;
        bool m_bArray = false;
        bool m_bExcluded = false; // hidden from the editor and saved commented out
    };

    // One element of a leaf. Code keeps the address of m_Value (GetPointer) and reads it
    // every frame.
    class CValue
    {
    public:
        CValue(float value, const CAttributes* attributes, bool labelsAllowed);

        float* GetPointer() { return &m_Value; }
        float GetValue() const { return m_Value; }
        float GetSavedValue() const { return m_SavedValue; }

        // Minimum, then maximum (which wins when they cross), then the switch rule.
        void Clamp();
        void Set(float value);
        bool HasChanged() const;
        bool Equals(float value) const;
        bool AsBool() const;
        std::string GetText() const;
        std::string GetNumberText() const;
        // Index of the first label within the precision of the value, or -1.
        int FindLabel() const;
        bool SetLabelDisplay(bool on);
        bool IsLabelDisplay() const { return m_bLabelDisplay; }
        // Takes the number at the start of the edit text (clamped); true when the whole
        // text was a number. The edit text is emptied and label display switched off.
        bool CommitEdit();
        void AppendEditChar(char c) { m_EditText += c; }
        const std::string& GetEditText() const { return m_EditText; }
        bool IsUsed() const { return m_bUsed; }
        void SetUsed(bool used = true) { m_bUsed = used; }

    private:
        friend class CLeaf;

        float Tolerance() const;

        float m_SavedValue;
        float m_Value;
        bool m_bUsed = false;
        const CAttributes* m_pAttributes;
        bool m_bLabelDisplay = false;
        bool m_bLabelsAllowed;
        std::string m_EditText;
    };

    struct CLineInfo;

    // Where the editor draws: a text batch that returns the width of each text it
    // takes, its font's line height, and rectangles filled at once (under the texts,
    // which the batch renders later).
    class CTextTarget
    {
    public:
        virtual ~CTextTarget() = default;
        virtual int AddText(const std::string& text, const float position[2], const float colour[4],
                            float scale) = 0;
        virtual int GetLineHeight() const = 0;
        virtual void DrawRect(int left, int top, int right, int bottom, const float colour[4]) = 0;
    };

    using Color = std::array<float, 4>;

    // The editor's drawing parameters (LoadDrawStyle reads them from tuning values).
    class CDrawStyle
    {
    public:
        // The colour brightened by ActiveAdd (each channel at most 1, alpha 1) when on.
        Color Highlight(const Color& colour, bool on) const;

        Color ActiveAdd = {0, 0, 0, 1};
        Color Branches = {1, 1, 1, 1};
        Color Leaves = {1, 1, 1, 1};
        Color Values = {1, 1, 1, 1};
        Color Details = {1, 1, 1, 1};
        Color BackgroundColor = {0, 0, 0, 1};
        Color Filter = {1, 1, 1, 1};
        Color Path = {1, 1, 1, 1};
        bool EnableBackground = false;
        float BackgroundDisplX = 0.0f;
        float BackgroundDisplY = 0.0f;
        int TabShift = 15;
        float FontScale = 1.0f;
        float PosX = 0.0f;
        float PosY = 0.0f;
        int ShowedParametersDispl = 7;
    };

    class CNode
    {
    public:
        CNode() = default;
        CNode(const CNode&) = delete;
        CNode& operator=(const CNode&) = delete;
        virtual ~CNode() = default;

        virtual bool IsLeaf() const = 0;
        virtual void SetExpanded(bool expanded) { m_bExpanded = expanded; }
        virtual bool IsExpanded() const { return m_bExpanded; }
        virtual void SaveValues(std::FILE* file, const std::string& prefix) const = 0;
        virtual void SaveExpandedState(std::FILE* file, const std::string& prefix) const = 0;
        virtual bool IsExcluded() const = 0;
        virtual bool IsShown() const = 0;
        virtual void Exclude() = 0;
        virtual void SetShown(bool shown) = 0;

        void SetSelected(bool selected) { m_bSelected = selected; }
        bool IsSelected() const { return m_bSelected; }

        // The editor's lines: how many the node and everything below it show, which
        // one is line `line` counted from the node's own (`prefix` is the node's full
        // dotted name), and drawing them.
        virtual int GetLineCount() const = 0;
        virtual CLineInfo GetLineText(int line, const std::string& prefix) = 0;
        virtual void Draw(CTextTarget& target, const CDrawStyle& style, int line, int column,
                          const std::string& name, int selectedLine, bool details) = 0;

    protected:
        bool m_bExpanded = false;
        bool m_bSelected = false;
    };

    // A named list of values. Elements live at fixed addresses: a pointer to element i
    // stays valid (and keeps naming element i) while the leaf has more than i elements,
    // whatever is inserted, erased or reloaded.
    class CLeaf : public CNode
    {
    public:
        CLeaf() = default;

        bool IsLeaf() const override { return true; }
        void SaveValues(std::FILE* file, const std::string& prefix) const override;
        void SaveExpandedState(std::FILE* file, const std::string& prefix) const override;
        bool IsExcluded() const override { return m_Attributes.m_bExcluded; }
        bool IsShown() const override { return m_bShown && !m_Attributes.m_bExcluded; }
        void Exclude() override { m_Attributes.m_bExcluded = true; }
        void SetShown(bool shown) override { m_bShown = shown; }
        bool IsShownFlag() const { return m_bShown; }
        void SetExcluded(bool excluded) { m_Attributes.m_bExcluded = excluded; }

        // Replaces attributes and values (stored as given, not clamped).
        void Set(const CAttributes& attributes, const std::vector<float>& values);
        void SetAttributes(const CAttributes& attributes);
        const CAttributes& GetAttributes() const { return m_Attributes; }
        void ChangeStepExponent(int delta);
        void StepValue(int index, int steps);
        // A zero element after `after` (-1: at the front).
        void InsertValue(int after);
        // Never removes the last element.
        void EraseValue(int index);
        bool HasChanges() const;
        bool IsArray() const { return m_Attributes.m_bArray; }
        std::size_t GetValueCount() const { return m_Values.size(); }
        // Element `index` as it stands, without marking it used; 0 past the end.
        float PeekValue(std::size_t index) const
        {
            return index < m_Values.size() ? m_Values[index].GetValue() : 0.0f;
        }

        // These four make the leaf visible again (clear its excluded flag).
        std::deque<CValue>& GetValueList();
        CValue& GetFirstValue();
        std::vector<float> CopyValues(); // marks every element used
        float* GetValuePointer();        // marks the first element used

        bool SetLabelDisplay(int index, bool on);
        bool IsLabelDisplay(int index) const;
        int GetSelectedIndex() const { return m_SelectedIndex; }
        void SetSelectedIndex(int index) { m_SelectedIndex = index; }

        int GetLineCount() const override;
        CLineInfo GetLineText(int line, const std::string& prefix) override;
        void Draw(CTextTarget& target, const CDrawStyle& style, int line, int column, const std::string& name,
                  int selectedLine, bool details) override;
        // Step and range in the colour; the width drawn (0 for a switch).
        int DrawDetails(CTextTarget& target, const CDrawStyle& style, int x, int y, const float colour[4],
                        bool details);

    private:
        void AppendValue(float value);

        CAttributes m_Attributes;
        std::deque<CValue> m_Values; // grows and shrinks at the back only
        bool m_bShown = true;
        int m_SelectedIndex = 0;
    };

    class CBranch : public CNode
    {
    public:
        using BranchList = std::list<std::pair<std::string, CBranch>>;
        using LeafList = std::list<std::pair<std::string, CLeaf>>;

        CBranch() = default;

        bool IsLeaf() const override { return false; }
        // Folding or unfolding by hand cancels the filter's unfolding below.
        void SetExpanded(bool expanded) override;
        bool IsExpanded() const override;
        void SaveValues(std::FILE* file, const std::string& prefix) const override;
        void SaveExpandedState(std::FILE* file, const std::string& prefix) const override;
        // An empty branch that is not the root counts as excluded.
        bool IsExcluded() const override;
        bool IsShown() const override;
        void Exclude() override;
        void SetShown(bool shown) override;

        // Creates the missing branches and the leaf, then sets it. A name of more than
        // kDeepestName parts is refused with a log line (null): every walk of the tree
        // recurses once per level, so the depth must stay bounded.
        CLeaf* SetLeaf(const Parts& parts, const CAttributes& attributes, const std::vector<float>& values);
        CLeaf* FindLeaf(const Parts& parts);
        CBranch* FindBranch(const Parts& parts);
        CLeaf* FindLeafChild(const std::string& name);
        CBranch* FindBranchChild(const std::string& name);
        CBranch& AddBranchChild(const std::string& name);
        CLeaf& AddLeafChild(const std::string& name);
        // Unfolds every branch along `parts`.
        void ExpandPath(const Parts& parts);

        int GetLineCount() const override;
        CLineInfo GetLineText(int line, const std::string& prefix) override;
        void Draw(CTextTarget& target, const CDrawStyle& style, int line, int column, const std::string& name,
                  int selectedLine, bool details) override;
        // The line of the node at `parts` relative to this branch's own line; INT_MIN when
        // it is hidden, 0 when there is no such node.
        int GetLineOf(const Parts& parts, int index);
        // Folds or unfolds every branch below (not this one) and every leaf, leaving the
        // filter's unfolding alone.
        void SetExpandedAll(bool expanded);
        void ClearSelection();
        void ApplyFilter(const Parts& parts);

        // Compares shown leaves only; a leaf hidden by the editor's filter is skipped.
        bool HasChanges() const;

        void SetRoot(bool root) { m_bRoot = root; }
        bool IsRoot() const { return m_bRoot; }
        void SetForcedOpen(bool forcedOpen) { m_bForcedOpen = forcedOpen; }
        bool HasForcedOpen() const;
        void ClearForcedOpen();

        // In the order the children were added. Add children only through the members
        // above, which keep the name index in step.
        BranchList& GetBranches() { return m_Branches; }
        LeafList& GetLeaves() { return m_Leaves; }

    private:
        static std::string ChildPrefix(const std::string& prefix, const std::string& name);

        BranchList m_Branches;
        LeafList m_Leaves;
        // Children by name, so that a file with many values under one branch loads in
        // time close to linear in its size.
        std::unordered_map<std::string, CBranch*> m_BranchIndex;
        std::unordered_map<std::string, CLeaf*> m_LeafIndex;
        bool m_bRoot = false;
        bool m_bForcedOpen = false;
    };

    // Collects one line of a values file while the grammar reads it, and commits it to
    // the tree at the end of a value line.
    class CStructLoader
    {
    public:
        // Comment modes: skip "#" lines, read them as plain lines, or read them as excluded.
        enum
        {
            kSkipCommented = 0,
            kIgnoreComment = 1,
            kExcludeCommented = 2
        };

        CStructLoader(CBranch* root, int mode);

        // True for an empty line and for a line that a line rule matched from its start.
        bool ParseLine(const std::string& line, int mode);

        void BeginLine();
        void ClearPath();
        void AddPathPart(const std::string& text);
        void SetArray();
        void AddValue(float value);
        void SetStep(float step);
        void SetType(const std::string& text);
        void SetLabelName(const std::string& text);
        void AddLabel(float value);
        void SetPrecision(int precision);
        void SetMinimum(float value);
        void SetMaximum(float value);
        void SetExcluded();
        void Commit();
        void ExpandPath();
        void SetSelection();

        const Parts& GetSelection() const { return m_Selection; }
        const std::string& SetParseErrorMessage(const std::string& text);
        // Known only: a value line replaces a value the tree already has (logging each
        // one it changes) and a name the tree lacks is refused with a log line.
        void SetKnownOnly(bool knownOnly) { m_bKnownOnly = knownOnly; }

    private:
        void CommitKnown();

        CBranch* m_pRoot;
        int m_Mode;
        bool m_bKnownOnly = false;
        CAttributes m_Attributes;
        std::vector<float> m_Values;
        Parts m_Parts;
        std::string m_LabelName;
        Parts m_Selection;
        std::string m_ParseErrorMessage = "Error: Expected command or object tag";
    };

    // The editor's selection: the node, the element index (-1 for a branch or an array
    // leaf's header) and the full dotted name (empty for the root).
    struct CLineInfo
    {
        CNode* node = nullptr;
        int index = -1;
        std::string name;
    };

    using Handler1 = std::function<void(float)>;
    using Handler2 = std::function<void(float, float)>;
    using Handler3 = std::function<void(float, float, float)>;
    using Handler4 = std::function<void(float, float, float, float)>;
    using Handler5 = std::function<void(float, float, float, float, float)>;

    // The stored form of an owned handler: calls through only while the owner lives.
    struct COwnedHandler
    {
        std::weak_ptr<const void> owner;
        Handler1 function;
        void operator()(float value) const
        {
            if (auto alive = owner.lock())
                function(value);
        }
    };

    template <typename F, std::size_t N> struct CMultiHandler
    {
        F function;
        std::array<std::string, N> names;
    };

    TuningControl();
    TuningControl(const TuningControl&) = delete;
    TuningControl& operator=(const TuningControl&) = delete;
    virtual ~TuningControl();

    // Reads never fail: a missing name is created (value 0 unless a default is given).
    CLeaf* FindOrCreateNode(const std::string& name, bool array = false);
    bool Exists(const std::string& name);
    float* GetValue(const std::string& name);
    // The default applies only when the name does not exist yet.
    float* GetFloat(const std::string& name, float defaultValue);
    CValue& GetCValue(const std::string& name, float defaultValue);
    std::vector<float> GetValues(const std::string& name);
    bool HasChanges() const { return m_Root.HasChanges(); }

    // Each handler is called once at registration and again on every change of its values.
    void AddChangeHandler(const std::string& name, Handler1 function);
    void AddChangeHandler2(const std::string& name1, const std::string& name2, Handler2 function);
    void AddChangeHandler3(const std::string& name1, const std::string& name2, const std::string& name3,
                           Handler3 function);
    void AddChangeHandler4(const std::string& name1, const std::string& name2, const std::string& name3,
                           const std::string& name4, Handler4 function);
    void AddChangeHandler5(const std::string& name1, const std::string& name2, const std::string& name3,
                           const std::string& name4, const std::string& name5, Handler5 function);
    // A handler that belongs to `owner`: it is never called once the owner is gone, and
    // such dead handlers are dropped from the store at the next owned registration.
    void AddOwnedChangeHandler(const std::string& name, std::weak_ptr<const void> owner, Handler1 function);
    // Drops the owned handlers whose owner is gone; returns how many were dropped.
    std::size_t RemoveExpiredHandlers();
    void NotifyHandlers(const std::string& name);
    void NotifyAllHandlers();
    // The editor's notification: one-value handlers get `value` itself.
    void NotifyValueChanged(float value, const std::string& name);
    // Adds a rule (ECMAScript, whole-name match; "&" and "\1".."\9" in the replacement)
    // and moves every one-value handler whose name a rule maps to its new name.
    void RemapHandlers(const std::string& pattern, const std::string& replacement);
    std::string RemapName(const std::string& name) const;
    // Drops every handler entry, of any arity, whose name contains a match of `pattern`.
    void RemoveHandlers(const std::string& pattern);
    // Drops every handler entry, of any arity, registered under a name that begins with
    // `prefix`. No pattern: the names sort together, so this is one range per map.
    void RemoveHandlersWithPrefix(const std::string& prefix);
    void SetChangeHandler(CChangeHandler* handler) { m_pChangeHandler = handler; }

    // Loaders. Each ends by unfolding the root and selecting the file's saved selection.
    // The shipped values file from the program's resources (comment mode 2).
    bool Load();
    bool LoadFile(const std::string& path, int mode);
    bool LoadFileOrResource(const std::string& path, std::uint16_t resourceId, int mode);
    bool LoadFromStorage(const std::string& fileName, int mode);
    // Reads a values file over the loaded values: only values the tree has are taken,
    // each one changed is logged and any other name is refused with a log line. False
    // when the file cannot be read or a line of it is malformed.
    bool LoadOverKnownValues(const std::string& path);
    // Writes the tree to `fileName` through a temporary file, keeping five numbered
    // backups ("values.txt.bak1" the newest; a backup that cannot be removed is kept and
    // passed over). A bare file name is placed in the per-user folder. False (with a
    // log line) when the file could not be written or put in place; its text then stays
    // in "<fileName>.tmp", which the next save keeps as "<fileName>.tmp.old".
    bool Save(const std::string& fileName);
    // The selection line of the file, "(name) ", when something is selected.
    void SaveSelection(std::FILE* file) const;
    std::string SetParseErrorMessage(const std::string& text);

    // The editor's name filter: the dot-separated words of its text narrow the tree
    // (a branch matching a word is searched for the next; the last word shows what
    // matches it and unfolds the way there).
    class CVisibleFilter
    {
    public:
        explicit CVisibleFilter(CBranch* root) : m_pRoot(root) {}
        // Each edits the text and returns Apply's result.
        bool Clear();
        bool AppendChar(char c);
        bool SetText(const std::string& text);
        bool EraseLastChar();
        // Parses, applies to the tree and normalises the text; true when the whole text
        // was words and dots.
        bool Apply();
        bool Parse();
        void AddPart(const char* first, const char* last);
        void NormalizeText();
        const std::string& GetText() const { return m_Text; }
        const Parts& GetParts() const { return m_Parts; }

    private:
        CBranch* m_pRoot;
        Parts m_Parts;
        std::string m_Text;
    };

    // Selects the node at `parts` (unfolding the branches above it); a missing or hidden
    // node selects the root.
    void SelectPath(const Parts& parts, int index);
    const CLineInfo& GetSelection() const { return m_Selection; }

    // --- On-screen editor ---------------------------------------------------------
    // One key-down (a virtual-key code), with Ctrl and Shift read from the keyboard.
    void ProcessInput(int key);
    // The same with the modifier state given. A key with no selection does nothing.
    void ProcessKey(int key, bool ctrl, bool shift);
    void MoveSelection(int delta);
    void ExpandAll(bool expanded);
    // The title line, then the tree around the selection.
    void Draw(CTextTarget& target, const CDrawStyle& style);
    void DrawTitle(CTextTarget& target, const CDrawStyle& style);
    // The style from the values prefix + ".Colors.ActiveAdd.r" and the rest.
    CDrawStyle LoadDrawStyle(const std::string& prefix);
    // Draws prefix and name at the line's place with a rectangle behind; the width drawn.
    static int DrawLabel(CTextTarget& target, const CDrawStyle& style, int line, int column,
                         const std::string& prefix, const std::string& name, const Color& colour,
                         int selectedLine);
    int GetSelectedLine() const { return m_SelectedLine; }
    bool IsDetails() const { return m_bDetails; }
    CVisibleFilter& GetFilter() { return m_Filter; }

    CBranch& GetRoot() { return m_Root; }
    CStructLoader& GetLoader() { return m_Loader; }

    // The full path a bare file name is saved to.
    static std::string ResolveSavePath(const std::string& fileName);

private:
    // Feeds lines to the loader until one fails; then finishes loading.
    bool ParseLinesUntilFailure(const std::vector<std::string>& lines, int mode);
    bool LoadStream(std::FILE* stream, int mode);
    void FinishLoading();

    CStructLoader m_Loader;
    CBranch m_Root;
    // Leaves for names the tree refuses (too many parts): the caller still gets a value
    // to read and change, which is neither shown nor saved.
    std::unordered_map<std::string, CLeaf> m_RefusedLeaves;
    CChangeHandler* m_pChangeHandler = nullptr;
    CLineInfo m_Selection;
    int m_SelectedLine = 0;
    bool m_bDetails = true;
    CVisibleFilter m_Filter{&m_Root};
    std::multimap<std::string, Handler1> m_Handlers1;
    std::multimap<std::string, CMultiHandler<Handler2, 2>> m_Handlers2;
    std::multimap<std::string, CMultiHandler<Handler3, 3>> m_Handlers3;
    std::multimap<std::string, CMultiHandler<Handler4, 4>> m_Handlers4;
    std::multimap<std::string, CMultiHandler<Handler5, 5>> m_Handlers5;
    std::vector<std::pair<std::regex, std::string>> m_RemapRules;
};
