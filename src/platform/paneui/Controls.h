#pragma once
// The controls a skin may hold. Each owns its GTK widget (if it has one);
// a container owns its children. GetClass answers "<Kind>UI".

#include <string>
#include <vector>

#include "platform/paneui/PaneUI.h"

namespace PaneUI {

class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    virtual LPCTSTR GetClass() const { return "ControlUI"; }
    const CStdString& GetName() const { return m_name; }
    void SetName(LPCTSTR name);
    virtual CStdString GetText() const { return m_text; }
    virtual void SetText(LPCTSTR text);
    CStdString GetToolTip() const { return m_tooltip; }
    void SetToolTip(LPCTSTR text);
    bool IsVisible() const { return m_visible; }
    virtual void SetVisible(bool visible = true);
    bool IsEnabled() const { return m_enabled; }
    virtual void SetEnabled(bool enabled = true);
    const CStdString& GetUserData() const { return m_userData; }
    void SetUserData(LPCTSTR text) { m_userData = text ? text : ""; }
    UINT_PTR GetTag() const { return m_tag; }
    void SetTag(UINT_PTR tag) { m_tag = tag; }
    void SetFixedWidth(int cx);
    void SetFixedHeight(int cy);

    CPaintManagerUI* GetManager() const { return m_manager; }
    CControlUI* GetParent() const { return m_parent; }
    // Joins a manager (and every child with it).
    virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent);
    // Sets one skin attribute; false for one this control does not know.
    virtual bool SetAttribute(LPCTSTR name, LPCTSTR value);
    // The control named so in this subtree (the control itself included).
    virtual CControlUI* FindControl(LPCTSTR name);
    // The deepest visible control whose widget covers the point (in the
    // coordinates of the toplevel widget).
    virtual CControlUI* FindControlAt(int x, int y);

    GtkWidget* GetWidget() const { return m_widget; }
    // Whether the control shares a vertical layout's spare height (layouts
    // and lists do; texts, buttons and edits keep their natural height).
    virtual bool FillsHeight() const { return false; }

protected:
    // Takes a reference on the widget and wires focus and tooltip.
    void SetWidget(GtkWidget* widget);
    virtual void ApplyText() {}
    void Notify(LPCTSTR type, WPARAM wParam = 0, LPARAM lParam = 0);

private:
    CStdString m_name, m_text, m_tooltip, m_userData;
    bool m_visible = true, m_enabled = true;
    UINT_PTR m_tag = 0;
    CPaintManagerUI* m_manager = nullptr;
    CControlUI* m_parent = nullptr;
    GtkWidget* m_widget = nullptr;
};

class CContainerUI : public CControlUI {
public:
    CContainerUI();
    ~CContainerUI() override;
    LPCTSTR GetClass() const override { return "ContainerUI"; }
    // Takes ownership of the child.
    virtual bool Add(CControlUI* child);
    virtual bool Remove(CControlUI* child);
    virtual void RemoveAll();
    int GetCount() const { return static_cast<int>(m_items.size()); }
    CControlUI* GetItemAt(int index) const;
    void EnableScrollBar(bool vertical = true, bool horizontal = false);
    bool SetAttribute(LPCTSTR name, LPCTSTR value) override;
    bool FillsHeight() const override { return true; }
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
    CControlUI* FindControl(LPCTSTR name) override;
    CControlUI* FindControlAt(int x, int y) override;

protected:
    explicit CContainerUI(bool horizontal);
    // The widget children go into (a box, or a stack for tab layouts).
    GtkWidget* m_box = nullptr;
    std::vector<CControlUI*> m_items;

private:
    void Build(bool horizontal);
    GtkWidget* m_scroller = nullptr;
};

class CVerticalLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override { return "VerticalLayoutUI"; }
};

class CHorizontalLayoutUI : public CContainerUI {
public:
    CHorizontalLayoutUI() : CContainerUI(true) {}
    LPCTSTR GetClass() const override { return "HorizontalLayoutUI"; }
};

class CTabLayoutUI : public CContainerUI {
public:
    CTabLayoutUI();
    LPCTSTR GetClass() const override { return "TabLayoutUI"; }
    bool Add(CControlUI* child) override;
    bool SelectItem(int index);
    int GetCurSel() const { return m_current; }
    bool SetAttribute(LPCTSTR name, LPCTSTR value) override;

private:
    int m_current = -1;
};

class CLabelUI : public CControlUI {
public:
    CLabelUI();
    LPCTSTR GetClass() const override { return "LabelUI"; }
    bool SetAttribute(LPCTSTR name, LPCTSTR value) override;

protected:
    void ApplyText() override;
};

class CTextUI : public CLabelUI {
public:
    LPCTSTR GetClass() const override { return "TextUI"; }
};

class CButtonUI : public CControlUI {
public:
    CButtonUI();
    LPCTSTR GetClass() const override { return "ButtonUI"; }

protected:
    explicit CButtonUI(GtkWidget* widget);
    void ApplyText() override;
};

class COptionUI : public CButtonUI {
public:
    COptionUI();
    LPCTSTR GetClass() const override { return "OptionUI"; }
    bool IsSelected() const;
    void Selected(bool selected);
    bool SetAttribute(LPCTSTR name, LPCTSTR value) override;
};

class CEditUI : public CControlUI {
public:
    CEditUI();
    LPCTSTR GetClass() const override { return "EditUI"; }
    CStdString GetText() const override;
    void SetReadOnly(bool readOnly);
    bool SetAttribute(LPCTSTR name, LPCTSTR value) override;

protected:
    void ApplyText() override;
};

class CProgressUI : public CLabelUI {
public:
    CProgressUI();
    LPCTSTR GetClass() const override { return "ProgressUI"; }
    int GetValue() const { return m_value; }
    void SetValue(int value);
    int GetMinValue() const { return m_min; }
    void SetMinValue(int value);
    int GetMaxValue() const { return m_max; }
    void SetMaxValue(int value);
    bool SetAttribute(LPCTSTR name, LPCTSTR value) override;

protected:
    void ApplyText() override;

private:
    void Update();
    int m_value = 0, m_min = 0, m_max = 100;
};

class CListUI;

// A row of a list; its texts come from the list's callback, else its own.
class CListTextElementUI : public CControlUI {
public:
    LPCTSTR GetClass() const override { return "ListTextElementUI"; }
    int GetIndex() const { return m_index; }
    CListUI* GetOwner() const { return m_owner; }
    CStdString GetText(int column) const;
    void SetText(int column, LPCTSTR text);
    using CControlUI::GetText;
    using CControlUI::SetText;

private:
    friend class CListUI;
    int m_index = -1;
    CListUI* m_owner = nullptr;
    std::vector<CStdString> m_texts;
};

class CListUI : public CControlUI {
public:
    CListUI();
    ~CListUI() override;
    LPCTSTR GetClass() const override { return "ListUI"; }

    int AddColumn(LPCTSTR title, int width = -1);
    int GetColumnCount() const { return static_cast<int>(m_columns.size()); }
    CStdString GetColumnTitle(int column) const;

    // Rows: the list owns them.
    bool Add(CControlUI* row);
    bool RemoveAt(int index);
    void RemoveAll();
    int GetCount() const { return static_cast<int>(m_rows.size()); }
    CControlUI* GetItemAt(int index) const;
    int GetCurSel() const;
    bool SelectItem(int index);
    // Asks the callback (or the rows) for every text again.
    void Refresh();
    // The text shown in a cell.
    CStdString GetCellText(int index, int column) const;

    void SetTextCallback(IListCallbackUI* callback) { m_callback = callback; }
    IListCallbackUI* GetTextCallback() const { return m_callback; }
    void EnableScrollBar(bool vertical = true, bool horizontal = false);
    bool SetAttribute(LPCTSTR name, LPCTSTR value) override;
    CControlUI* FindControlAt(int x, int y) override;
    bool FillsHeight() const override { return true; }

    // The tree view that shows the rows (for the test driver).
    GtkWidget* GetView() const { return m_view; }
    void OnSelectionChanged();
    void OnRowActivated(int index);
    bool OnButtonPress(int button, double x, double y, double rootX, double rootY, bool dbl);

private:
    void FillRow(int index);
    void Renumber(int from);
    std::vector<CStdString> m_columns;
    std::vector<CListTextElementUI*> m_rows;
    IListCallbackUI* m_callback = nullptr;
    GtkWidget* m_view = nullptr;
    void* m_store = nullptr;
    float m_align = 0.0f;
    int m_lastSel = -1;
    bool m_silent = false;
};

// A skinned popup menu: a <Menu> skin. Shown as a GTK menu when its
// window is shown; items report "itemclick" then "itemselect".
class CMenuElementUI : public CControlUI {
public:
    CMenuElementUI();
    explicit CMenuElementUI(bool separator);
    LPCTSTR GetClass() const override { return "MenuElementUI"; }
    bool IsSeparator() const { return m_separator; }

protected:
    void ApplyText() override;

private:
    bool m_separator = false;
};

class CMenuUI : public CContainerUI {
public:
    CMenuUI();
    ~CMenuUI() override;
    LPCTSTR GetClass() const override { return "MenuUI"; }
    bool Add(CControlUI* child) override;
    GtkWidget* GetMenuWidget() const { return m_menu; }

private:
    GtkWidget* m_menu = nullptr;
};

}  // namespace PaneUI
