<?xml version="1.0" encoding="utf-8"?>
<!-- The contents page, made from the table that the "toc" step writes
     (book_opfcache/toc-contents.xml): one link for every listed heading,
     nested as the headings are. The page lives in the cache folder beside
     the table, so the links climb out of it first. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>

  <xsl:template match="/">
    <xsl:call-template name="page">
      <xsl:with-param name="title">Contents</xsl:with-param>
      <xsl:with-param name="id">contents-page</xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="toc">
    <ul>
      <xsl:apply-templates select="item"/>
    </ul>
  </xsl:template>

  <xsl:template match="item">
    <li>
      <a href="../{@href}"><xsl:value-of select="@title"/></a>
      <xsl:if test="item">
        <ul>
          <xsl:apply-templates select="item"/>
        </ul>
      </xsl:if>
    </li>
  </xsl:template>
</xsl:stylesheet>
